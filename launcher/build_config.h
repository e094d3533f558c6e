/* Default values of a launcher build. `paxolt build` uses them unless its options say
   otherwise; the launcher's code and its version resource take the values of each build
   from the one configuration header that the tool writes for that build. */
#ifndef PAXOLT_BUILD_CONFIG_H
#define PAXOLT_BUILD_CONFIG_H

#define PAXOLT_DEFAULT_PATH_SPEC "{CACHE_DIR}\\Tembrine\\Runtime\\Varnok\\1.4.0"
#define PAXOLT_DEFAULT_COMPANY "Quorlen, LLC"
#define PAXOLT_DEFAULT_PRODUCT "Varnok"
#define PAXOLT_DEFAULT_VERSION "1.4.0.0"

#endif
