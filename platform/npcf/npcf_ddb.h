// The ".ddb" schema level: reading either form into a DdbFile message,
// building records from it, and writing records back as a message.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ddb.pb.h"
#include "npcf_records.h"

// The largest device-data file read, in either form. Real device data take
// megabytes; a larger file is refused before any of it is read.
constexpr uint64_t NPCF_DDB_MAX_FILE_BYTES = uint64_t{64} << 20;

// The whole of the file at `path`. False, with "<path>: <why>" in `error`,
// when it is not a regular file (checked before it is opened, so a FIFO
// cannot block the read), is larger than NPCF_DDB_MAX_FILE_BYTES, or cannot
// be opened or read.
bool npcf_ddb_read_file(const std::string& path, std::string* bytes,
                        std::string* error = nullptr);

// Parses the text or the binary form (told apart by the magic prefix).
// False with "<name>:<line>:<column>: <what>" in `error`.
bool npcf_ddb_read(const std::string& bytes, const std::string& name, npcf_ddb::DdbFile* file,
                   std::string* error);

// Reads and builds in one go, so that errors name their line and column.
// `parsed`, when given, receives the message read.
std::unique_ptr<NPCF_INFO> npcf_ddb_load_bytes(const std::string& bytes, const std::string& name,
                                               bool skip_s4, std::string* error,
                                               npcf_ddb::DdbFile* parsed = nullptr);

// Builds the records of `file`, checking its structure (known names, row
// widths, values that fit). Null with the reason in `error`.
std::unique_ptr<NPCF_INFO> npcf_ddb_build(const npcf_ddb::DdbFile& file, const std::string& name,
                                          bool skip_s4, std::string* error);

// The records as a message, names for named values and decimal numbers for
// the others. Null lists and null entries, which files cannot express, are
// written as empty or left out.
void npcf_ddb_export(const NPCF_INFO& info, npcf_ddb::DdbFile* file);

std::string npcf_ddb_to_text(const npcf_ddb::DdbFile& file);
// The binary form, magic prefix included.
std::string npcf_ddb_to_binary(const npcf_ddb::DdbFile& file);
