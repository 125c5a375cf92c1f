// The loads of device data that the small tools run apart: each in a child
// process, so that what the module and the check keep, a sector's file that
// ends the module's intake, or the module's internal error, never reaches the
// program that asked. ddb validate and ddbgen run the same loads.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

// What one load read and how it ended.
struct DDB_LOAD {
  std::vector<std::pair<std::string, bool>>
      reached;        // each file read (canonical), and whether it passed
  std::string error;  // "" when the whole load went through
};

// `path` with its links and dots resolved, or as given where it does not
// resolve.
std::string ddb_canonical(const std::string& path);

// Runs `body` (it returns its error, "" for none) in a child process and
// returns what it read and its error; a file the module's intake could not
// load is named by its load, anything else the module ends on is its
// internal error. The child's standard output is dropped. Memory that ran
// out in the child throws std::bad_alloc here; a child that cannot start
// throws std::system_error.
DDB_LOAD ddb_run_apart(const std::function<std::string()>& body);

// The whole load tavex runs on the device `device` of the family `family`
// (paths as a host names them, ".ddb" appended where needed), with the load
// check, apart: on the sector road when the family has array blocks.
DDB_LOAD ddb_load_device_apart(const std::string& family, const std::string& device,
                               bool sector_road);
