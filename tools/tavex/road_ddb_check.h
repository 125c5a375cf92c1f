// Device data checked as each file is loaded, for what the module's managers
// take for granted (grid sizes, data-register widths, the shapes of the
// arguments they index): a file that breaks it is the user's input to fix,
// refused naming the file and the item, not an internal error later.
#pragma once
#include <string>

class NPCF_INFO;

// "" when `info`, loaded from `file`, gives what the module needs; else
// "<file>: <block> <item>: <what>". A device file is checked against the
// family file loaded just before it (the module loads them in pairs).
std::string road_check_ddb_items(const NPCF_INFO& info, const std::string& file);

// Whether the KQ frames leave the phantom rows out (--skip-eram-frames),
// which lets a KQ frame map skip them; off until set.
void road_ddb_check_skips_phantom_rows(bool skip);
// What the run asks of the device data beyond what every run needs: the
// 2D engine's cells (`two_d`), the second bit maps (`two_d_target`).
void road_ddb_check_mode(bool two_d, bool two_d_target);

// Makes every load of device data (the roads' own and the module's loads of
// the sectors' files) run road_check_ddb_items.
void road_install_ddb_check();
