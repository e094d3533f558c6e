#include "payload/record_name.h"

#include "shared/record_name_rules.h"

bool record_name_stays_below(const wchar_t* name) {
    return find_record_name_fault(name, wcslen(name)) == record_name_fault::none;
}
