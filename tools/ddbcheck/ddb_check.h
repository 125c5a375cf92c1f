// Device data checked as each file is loaded, for what the module's managers
// take for granted (grid sizes, data-register widths, the shapes of the
// arguments they index): a file that breaks it is the user's input to fix,
// refused naming the file and the item, not an internal error later. The
// tavex program and the ddb tool both run it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class NPCF_BLOCK_INFO;
class NPCF_INFO;

// "" when `info`, loaded from `file`, gives what the module needs; else
// "<file>: <block> <item>: <what>". A device file is checked against the
// family file loaded just before it (the module loads them in pairs).
std::string ddb_check_items(const NPCF_INFO& info, const std::string& file);

// Whether the KQ frames leave the phantom rows out (--skip-eram-frames),
// which lets a KQ frame map skip them; off until set.
void ddb_check_skips_phantom_rows(bool skip);
// What the run asks of the device data beyond what every run needs: the
// 2D engine's cells (`two_d`), the second bit maps (`two_d_target`).
void ddb_check_mode(bool two_d, bool two_d_target);

// Makes every load of device data (the roads' own and the module's loads of
// the sectors' files) run ddb_check_items.
void ddb_check_install();

// Register data a block takes: whole 32-bit registers in a 32-bit bit count.
constexpr uint64_t DDB_MAX_REGISTER_BYTES = 0x1FFFFFFC;
// The register data that the fixed frames of a UIB MMR, IO AVMM or IO AHB
// block (`frame_type`) read at least, for frames of `frame_bytes` bytes; 0
// for any other frame type.
uint64_t ddb_fixed_register_bytes(uint32_t frame_type, uint64_t frame_bytes);

// Whom the family finder's reasons speak to: the tavex user, who names a
// device and may give --family; or the ddb user, who names files only.
enum class DDB_FINDER_WORDS { TAVEX, DDB };

// The family file of `device` when none is given: of the files beside it
// whose names end in "family_npcf" (or "family_npcf.ddb"), the one whose
// family type is not a sector family's (its name does not end in
// "_SECTOR"). Returns its path without ".ddb"; "" with the reason in
// `error` when the device is not there (ddb_unresolved_text), the directory
// cannot be listed, a candidate does not load or is no family file, or there
// is not exactly one. The reason asks for --family, in tavex's words, where
// naming the family helps; a failure of the machine gets none, and memory
// that runs out while the directory is listed throws std::bad_alloc. When
// `loaded` is given, it gets the family file's records as read.
std::string ddb_family_beside(const std::string& device, std::string* error,
                              std::unique_ptr<NPCF_INFO>* loaded = nullptr,
                              DDB_FINDER_WORDS words = DDB_FINDER_WORDS::TAVEX);

// Why the directory `shown` cannot be listed (`ec`), as the finder says it:
// "<shown>: cannot be listed: <the system's reason>", with "(give
// --family)" for the tavex user only where the directory keeps the user
// out. Memory that runs out throws std::bad_alloc.
std::string ddb_unlisted_text(const std::string& shown, const std::error_code& ec,
                              DDB_FINDER_WORDS words);

// The family files in `dir` that the finder weighs and that load (without
// the check): the names ending in "family_npcf" whose records hold a family
// section of a type not ending in "_SECTOR", with those records.
std::vector<std::pair<std::string, std::unique_ptr<NPCF_INFO>>> ddb_top_families_in(
    const std::string& dir);

// The top devices beside the family file `family` (its path and records):
// for a family with array blocks, each device file giving an array block's
// ARRAY_COUNT; else each device file. Paths as listed, in name order.
std::vector<std::string> ddb_top_devices(const std::string& family, const NPCF_INFO& records);

// Why `path` names no device-data file, as the user gave it: no such file,
// or a directory; for a directory whose family is found in it and that holds
// exactly one top device, also "; the device file in it is <dir>/<stem>".
std::string ddb_unresolved_text(const std::string& path);

// An array block of a family: neither a settings block nor a data block.
bool ddb_is_array_block(const NPCF_BLOCK_INFO& block);

// `path` (else `path`.ddb) read and loaded without the load check; null
// with the reason in `error` when it is not there or does not load.
std::unique_ptr<NPCF_INFO> ddb_read_unchecked(const std::string& path, std::string* error);
