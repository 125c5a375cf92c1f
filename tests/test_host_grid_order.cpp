// End to end on a device whose CNOC x runs against the grid order (sector
// column x at CNOC x 2 - x, IO element k at CNOC x 1 - k): the tavex program
// sizes each sector's bus chains and each IO element's CSR chains by the
// grid index, as the library reads them, and the run goes through.
#include <map>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "host_e2e_support.h"

using namespace e2e;

// Chains of grid position (x, y), as the generator makes them: the clock
// chain of 45 bits in even rows, 60 in odd ones, then 21 + 2x + y and
// 70 + 5 (x + y) bits, each in whole bytes. IO element 0 sends its four
// chains of 40, 70, 100 and 45 bits (its auxiliary master is 1), element 1
// its chains of 33 and 64 bits without its 24-bit auxiliary chain.
TEST(HostGridOrder, ImagesAreSizedByTheGridIndex) {
  DDBGEN_PARAMS shape;
  shape.columns = 3;
  shape.rows = 2;
  shape.cnoc_x_reversed = true;
  const std::string dir = tavex_test::scratch_dir();
  std::string error;
  ASSERT_TRUE(ddbgen_write(shape, dir + "/ddb", false, &error)) << error;
  const RUN r = run_tavex(dir, {"--family", dir + "/ddb/" + kFamilyStem, "--device",
                                dir + "/ddb/" + kDeviceStem, "--out", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Struct manifest = parse_json(dir + "/out/manifest.json");

  auto bytes = [](DWORD bits) { return (bits + 7) / 8; };
  std::map<std::string, uint64_t> seen;
  for (const Value& v : list(manifest, "sectors").values()) {
    const Struct& s = v.struct_value();
    const DWORD x = static_cast<DWORD>(num(s, "x"));
    const DWORD y = static_cast<DWORD>(num(s, "y"));
    const std::string block = str(s, "block");
    if (str(s, "array") == "SECTOR_ARRAY" && block == "BBUS") {
      SCOPED_TRACE(str(s, "name"));
      EXPECT_EQ(num(s, "cnoc_x"), 2 - x);
      EXPECT_EQ(num(s, "image_bytes"),
                bytes(y % 2 == 0 ? 45 : 60) + bytes(21 + 2 * x + y) + bytes(70 + 5 * (x + y)));
      seen[str(s, "name")] = num(s, "image_bytes");
    } else if (str(s, "array") == "IO_ARRAY" && block == "IO_CSR") {
      SCOPED_TRACE(str(s, "name"));
      EXPECT_EQ(num(s, "cnoc_x"), 1 - x);
      EXPECT_EQ(num(s, "image_bytes"),
                x == 0 ? bytes(40) + bytes(70) + bytes(100) + bytes(45) : bytes(33) + bytes(64));
      seen[str(s, "name")] = num(s, "image_bytes");
    }
  }
  EXPECT_EQ(seen.size(), 6u + 2u);
}
