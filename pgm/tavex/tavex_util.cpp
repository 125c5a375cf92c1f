#include "tavex_util.h"

#include <openssl/evp.h>

#include <memory>

namespace {

bool evp_digest(const EVP_MD* md, const BYTE* data, size_t length, BYTE* dest) {
  if (!md || !dest || (!data && length)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int size = 0;
  return ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data, length) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), dest, &size) == 1;
}

}  // namespace

bool tavex_sha256(const BYTE* data, size_t length, BYTE* dest) {
  return evp_digest(EVP_sha256(), data, length, dest);
}

bool tavex_sha384(const BYTE* data, size_t length, BYTE* dest) {
  return evp_digest(EVP_sha384(), data, length, dest);
}
