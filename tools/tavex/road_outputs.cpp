#include "road_outputs.h"

#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "road_errors.h"

namespace fs = std::filesystem;

namespace {

// The staging directory of the live stage, for discard_staged_output. A
// plain buffer: the fatal handler must not allocate.
char g_stage_dir[4096] = {};

fs::path final_path(const std::string& out) {
  fs::path p = fs::absolute(fs::path(out)).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();  // "out/" and "."
  return p;
}

bool replaceable(const fs::path& dir, std::string* why) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (!fs::exists(st)) return true;
  if (!fs::is_directory(st)) {
    *why = "exists and is not a directory";
    return false;
  }
  if (fs::is_empty(dir, ec) || fs::is_regular_file(dir / "manifest.json")) return true;
  *why =
      "exists and is not the output of an earlier run (no manifest.json); remove it or "
      "choose another --out";
  return false;
}

}  // namespace

OUTPUT_STAGE::OUTPUT_STAGE(const std::string& out_dir) : m_out(out_dir) {
  const fs::path final = final_path(out_dir);
  m_final = final.string();
  std::string why;
  if (!replaceable(final, &why)) throw ROAD_INPUT_ERROR(out_dir + ": " + why);
  std::error_code ec;
  fs::create_directories(final.parent_path(), ec);
  if (ec) throw ROAD_INPUT_ERROR(final.parent_path().string() + ": cannot create: " + ec.message());
  const fs::path stage =
      final.parent_path() / (final.filename().string() + ".tmp-" + std::to_string(getpid()));
  fs::remove_all(stage, ec);
  if (!fs::create_directory(stage, ec) || ec) {
    throw ROAD_INPUT_ERROR(
        stage.string() + ": cannot create: " + (ec ? ec.message() : std::string("already exists")));
  }
  m_stage = stage.string();
  if (m_stage.size() < sizeof(g_stage_dir)) {
    std::memcpy(g_stage_dir, m_stage.c_str(), m_stage.size() + 1);
  }
}

OUTPUT_STAGE::~OUTPUT_STAGE() {
  g_stage_dir[0] = '\0';
  if (!m_committed) {
    std::error_code ec;
    fs::remove_all(m_stage, ec);
  }
}

std::string OUTPUT_STAGE::path(const std::string& rel) const { return m_stage + "/" + rel; }

void OUTPUT_STAGE::make_dir(const std::string& rel) const {
  std::error_code ec;
  fs::create_directories(path(rel), ec);
  if (ec) throw ROAD_INPUT_ERROR(path(rel) + ": cannot create: " + ec.message());
}

void OUTPUT_STAGE::write(const std::string& rel, const void* bytes, size_t size) const {
  const fs::path p = path(rel);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::FILE* f = std::fopen(p.c_str(), "wb");
  bool ok = f != nullptr;
  if (ok && size > 0) ok = std::fwrite(bytes, 1, size, f) == size;
  const int saved = errno;
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) throw ROAD_INPUT_ERROR(p.string() + ": cannot write: " + std::strerror(saved));
}

void OUTPUT_STAGE::require(const std::string& rel, bool may_be_empty) const {
  std::error_code ec;
  const fs::path p = path(rel);
  if (!fs::is_regular_file(p, ec)) {
    throw ROAD_INTERNAL_ERROR(p.string() + " was not written");
  }
  if (!may_be_empty && fs::file_size(p, ec) == 0) {
    throw ROAD_INTERNAL_ERROR(p.string() + " was written empty");
  }
}

std::vector<std::string> OUTPUT_STAGE::list_files() const {
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_stage)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), m_stage).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void OUTPUT_STAGE::commit() {
  const fs::path final(m_final);
  std::string why;
  if (!replaceable(final, &why)) throw ROAD_INPUT_ERROR(m_out + ": " + why);
  std::error_code ec;
  fs::path old;
  if (fs::exists(final, ec)) {
    old = final.parent_path() / (final.filename().string() + ".old-" + std::to_string(getpid()));
    fs::remove_all(old, ec);
    fs::rename(final, old, ec);
    if (ec)
      throw ROAD_INPUT_ERROR(m_out + ": cannot move the earlier output aside: " + ec.message());
  }
  fs::rename(m_stage, final, ec);
  if (ec) {
    std::error_code back;
    if (!old.empty()) fs::rename(old, final, back);
    throw ROAD_INPUT_ERROR(m_out + ": cannot move the output into place: " + ec.message());
  }
  m_committed = true;
  g_stage_dir[0] = '\0';
  if (!old.empty()) fs::remove_all(old, ec);
}

void discard_staged_output() noexcept {
  if (g_stage_dir[0] == '\0') return;
  std::error_code ec;
  fs::remove_all(fs::path(g_stage_dir), ec);
  g_stage_dir[0] = '\0';
}

std::string to_hex(const BYTE* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string s(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

std::string sha256_file_hex(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::ifstream in(path, std::ios::binary);
  if (!ctx || !in || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw ROAD_INTERNAL_ERROR(path + ": cannot compute its SHA-256");
  }
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0 &&
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) {
      throw ROAD_INTERNAL_ERROR(path + ": cannot compute its SHA-256");
    }
  }
  if (!in.eof()) throw ROAD_INTERNAL_ERROR(path + ": cannot be read back");
  BYTE digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw ROAD_INTERNAL_ERROR(path + ": cannot compute its SHA-256");
  }
  return to_hex(digest, length);
}

uint64_t file_size_of(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw ROAD_INTERNAL_ERROR(path + ": cannot read its size: " + ec.message());
  return size;
}

uint64_t inflate_raw(const BYTE* data, size_t size, std::vector<BYTE>* out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw ROAD_INTERNAL_ERROR("inflateInit2 failed");
  std::vector<BYTE> chunk(1 << 16);
  uint64_t total = 0;
  zs.next_in = const_cast<BYTE*>(data);
  int rc = Z_OK;
  size_t left = size;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      const size_t take = std::min<size_t>(left, 1u << 30);
      zs.avail_in = static_cast<uInt>(take);
      left -= take;
    }
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = chunk.size() - zs.avail_out;
    total += produced;
    if (out != nullptr) out->insert(out->end(), chunk.begin(), chunk.begin() + produced);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) break;  // truncated
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    throw ROAD_INTERNAL_ERROR("a lane's deflate stream does not inflate (zlib code " +
                              std::to_string(rc) + ")");
  }
  return total;
}
