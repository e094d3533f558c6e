// Reading a .ico file: an ICONDIR, one ICONDIRENTRY for each image, then the images.
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "paxolt/pe/icon_file.h"
#include "paxolt/pe/pe_image.h"
#include "paxolt/host/platform.h"

namespace {

constexpr uint32_t icon_dir_size = 6;
constexpr uint32_t icon_entry_size = 16;
// Far above any real icon (eleven sizes up to 256 pixels as bitmaps take about 1 MB), and
// low enough that a wrong path given as the icon is not read whole into memory.
constexpr uint64_t max_icon_file = 64ull << 20;
constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(const std::vector<uint8_t>& image) {
    if (image.size() < sizeof png_signature) {
        return false;
    }
    for (size_t i = 0; i < sizeof png_signature; ++i) {
        if (image[i] != png_signature[i]) {
            return false;
        }
    }
    return true;
}

// The bits per pixel a directory entry leaves at 0, from the image itself, so that
// Windows can still choose the best image for a display from the group.
uint16_t bits_per_pixel(const std::vector<uint8_t>& image) {
    if (is_png(image)) {
        // IHDR follows the signature: length, "IHDR", width, height, bit depth, colour type.
        const uint8_t depth = image.size() > 24 ? image[24] : 0;
        const uint8_t colour_type = image.size() > 25 ? image[25] : 0;
        const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        return colour_type < 7 ? static_cast<uint16_t>(depth * channels[colour_type]) : 0;
    }
    uint16_t bits = 0;
    return get_u16(image, 14, bits) ? bits : 0;  // BITMAPINFOHEADER.biBitCount
}

}  // namespace

bool read_icon_file(const std::string& path, icon_group& icons, std::string& error) {
    icons.clear();
    const std::string named = "'" + path + "'";
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(system_path(path), ec);
    if (ec) {
        error = "cannot read " + named + ": " + ec.message();
        return false;
    }
    if (size > max_icon_file) {
        error = named + " is not an icon file: it is larger than 64 MB";
        return false;
    }
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) {
        error = "cannot read " + named + ": " + system_message(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    bool read = read_at(file, size, 0, size, bytes);
    (void)std::fclose(file);
    if (!read) {
        error = "cannot read " + named;
        return false;
    }

    const std::string invalid = named + " is not a valid icon file: ";
    uint16_t reserved = 1;
    uint16_t type = 0;
    uint16_t count = 0;
    if (!get_u16(bytes, 0, reserved) || !get_u16(bytes, 2, type) || !get_u16(bytes, 4, count) || reserved != 0 ||
        (type != 1 && type != 2)) {
        error = invalid + "it has no icon directory";
        return false;
    }
    if (type == 2) {
        error = invalid + "it is a cursor";
        return false;
    }
    if (count == 0) {
        error = invalid + "it holds no images";
        return false;
    }
    const uint64_t images_start = icon_dir_size + uint64_t{count} * icon_entry_size;
    if (images_start > bytes.size()) {
        error = invalid + "its directory names " + std::to_string(count) + " images but the file ends first";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = icon_dir_size + uint64_t{i} * icon_entry_size;
        const std::string image_label = "image " + std::to_string(i + 1) + " ";
        icon_image icon;
        icon.width = bytes[at];
        icon.height = bytes[at + 1];
        icon.color_count = bytes[at + 2];
        uint32_t image_size = 0;
        uint32_t image_offset = 0;
        (void)get_u16(bytes, at + 4, icon.planes);
        (void)get_u16(bytes, at + 6, icon.bit_count);
        (void)get_u32(bytes, at + 8, image_size);
        (void)get_u32(bytes, at + 12, image_offset);
        if (image_size == 0) {
            error = invalid + image_label + "is empty";
            return false;
        }
        if (image_offset < images_start) {
            error = invalid + image_label + "overlaps the icon directory";
            return false;
        }
        if (image_offset > bytes.size() || image_size > bytes.size() - image_offset) {
            error = invalid + image_label + "runs past the end of the file";
            return false;
        }
        icon.data.assign(bytes.begin() + image_offset, bytes.begin() + image_offset + image_size);
        uint32_t header_size = 0;
        if (!is_png(icon.data) &&
            (!get_u32(icon.data, 0, header_size) || (header_size != 40 && header_size != 108 && header_size != 124))) {
            error = invalid + image_label + "is neither PNG nor a bitmap";
            return false;
        }
        if (icon.planes == 0) {
            icon.planes = 1;
        }
        if (icon.bit_count == 0) {
            icon.bit_count = bits_per_pixel(icon.data);
        }
        icons.push_back(std::move(icon));
    }
    return true;
}
