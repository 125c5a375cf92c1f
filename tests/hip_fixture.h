// HIP register frames read back: range frames into their address-tagged
// pieces, control and closing frames into their codes, channel frames into
// their data; and an interval model of which register bytes a block sends
// (the fixed address map minus its exclusions, intersected with the
// "SOF_OFFSETS" windows, or the message's sections, or the windows alone),
// written with plain set algebra, independent of the manager's range walk.
// The unit tests read frames from blocks; the end-to-end test from the lane
// records that the block-group decoder yields.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "test_support.h"

namespace hip_test {

// [start, end) byte addresses.
struct SPAN {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const SPAN&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SPAN& s) {
  return os << std::hex << "[0x" << s.start << ", 0x" << s.end << ")" << std::dec;
}

// A set of bytes as sorted, disjoint, non-empty spans.
class BYTE_SET {
 public:
  BYTE_SET() = default;
  explicit BYTE_SET(const std::vector<SPAN>& spans) {
    for (const SPAN& s : spans) add(s);
  }

  const std::vector<SPAN>& spans() const { return m_spans; }

  BYTE_SET minus(const BYTE_SET& other) const {
    return combine(other, [](bool a, bool b) { return a && !b; });
  }
  BYTE_SET intersect(const BYTE_SET& other) const {
    return combine(other, [](bool a, bool b) { return a && b; });
  }

 private:
  static bool contains(const std::vector<SPAN>& spans, uint64_t at) {
    for (const SPAN& s : spans) {
      if (s.start <= at && at < s.end) return true;
    }
    return false;
  }
  // Cuts the line at every boundary of both sets; each elementary piece is
  // in the result when `keep` says so.
  template <class KEEP>
  BYTE_SET combine(const BYTE_SET& other, KEEP keep) const {
    std::vector<uint64_t> cuts;
    for (const std::vector<SPAN>* list : {&m_spans, &other.m_spans}) {
      for (const SPAN& s : *list) cuts.insert(cuts.end(), {s.start, s.end});
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    BYTE_SET out;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      if (keep(contains(m_spans, cuts[i]), contains(other.m_spans, cuts[i])))
        out.add({cuts[i], cuts[i + 1]});
    }
    return out;
  }
  void add(SPAN s) {
    if (s.start >= s.end) return;
    std::vector<SPAN> merged;
    for (const SPAN& t : m_spans) {
      if (t.end < s.start || s.end < t.start) {
        merged.push_back(t);
      } else {
        s = {std::min(s.start, t.start), std::max(s.end, t.end)};
      }
    }
    merged.push_back(s);
    std::sort(merged.begin(), merged.end(),
              [](const SPAN& a, const SPAN& b) { return a.start < b.start; });
    m_spans = std::move(merged);
  }

  std::vector<SPAN> m_spans;
};

// What a block sends, in order: spans of register bytes, and flushes.
struct ITEM {
  bool flush = false;
  SPAN span;
  bool operator==(const ITEM&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ITEM& i) {
  return i.flush ? os << "flush" : os << i.span;
}

// Drops empty spans and joins spans that continue each other (a range cut
// across frames, or adjacent windows), never across a flush.
inline std::vector<ITEM> joined(const std::vector<ITEM>& items) {
  std::vector<ITEM> out;
  for (const ITEM& i : items) {
    if (!i.flush && i.span.start == i.span.end) continue;
    if (!i.flush && !out.empty() && !out.back().flush && out.back().span.end == i.span.start) {
      out.back().span.end = i.span.end;
    } else {
      out.push_back(i);
    }
  }
  return out;
}

// A "SOF_OFFSETS" row: {first, last, offset in words, kind}.
using SOF_ROW = std::array<DWORD, 4>;

inline SPAN window_of(const SOF_ROW& row) {
  const uint64_t start = uint64_t{row[2]} * 4;
  return {start, start + (uint64_t{row[1]} - row[0]) * 4};
}

inline BYTE_SET windows_of(const std::vector<SOF_ROW>& rows) {
  std::vector<SPAN> spans;
  for (const SOF_ROW& r : rows) spans.push_back(window_of(r));
  return BYTE_SET(spans);
}

// The fixed address map of the kinds 6 and 9 as the device reads it.
inline std::vector<ITEM> fixed_map_model(DWORD kind, const std::vector<SOF_ROW>& rows) {
  const BYTE_SET a({{0x200000, 0x20FFFC}});
  const BYTE_SET a_out({{0x2000E4, 0x2000E8}, {0x2000F0, 0x200114}});
  const BYTE_SET q({{0x2C72000, 0x2C85028},
                    {0x2D72000, 0x2D85028},
                    {0x2E72000, 0x2E85028},
                    {0x2F72000, 0x2F85028}});
  const BYTE_SET c({{0x2CF0004, 0x2CF0008},
                    {0x2DF0004, 0x2DF0008},
                    {0x2EF0004, 0x2EF0008},
                    {0x2FF0004, 0x2FF0008}});
  const BYTE_SET d({{0x2AC0004, 0x2AC0008}});
  const BYTE_SET x({{0x2000000, 0x3100000}});
  const SPAN sixth = kind == 9 ? SPAN{0x306196C, 0x30619AC} : SPAN{0x3061964, 0x306199C};
  const BYTE_SET x_out({{0x2C70054, 0x2C7008C},
                        {0x2D70054, 0x2D7008C},
                        {0x2E70054, 0x2E7008C},
                        {0x2F70054, 0x2F7008C},
                        sixth,
                        {0x30F0400, 0x30F0404}});
  const BYTE_SET w = windows_of(rows);
  std::vector<ITEM> out;
  auto send = [&](const BYTE_SET& set) {
    const BYTE_SET sent = set.intersect(w);
    for (const SPAN& s : sent.spans()) out.push_back({false, s});
  };
  send(a.minus(a_out));
  send(q);
  send(c);
  send(d);
  out.push_back({true, {}});
  send(x.minus(d).minus(x_out).minus(q).minus(c));
  return joined(out);
}

// The windows, in row order.
inline std::vector<ITEM> window_model(const std::vector<SOF_ROW>& rows) {
  std::vector<ITEM> out;
  for (const SOF_ROW& r : rows) out.push_back({false, window_of(r)});
  return joined(out);
}

// ---------------------------------------------------------------------------
// Frames read back
// ---------------------------------------------------------------------------

using tavex_test::le32;

struct PIECE {
  DWORD start = 0;
  std::vector<BYTE> bytes;
};

enum class FRAME_KIND { RANGE, FLUSH, INTERRUPT_WAIT, CLOSING };

struct HIP_FRAME {
  FRAME_KIND kind = FRAME_KIND::RANGE;
  DWORD counter = 0;   // range frames: the lead word's low byte; closing: its count
  DWORD argument = 0;  // flush frames
  size_t size = 0;
  std::vector<PIECE> pieces;
};

// The layouts of the inner headers, read from the header blocks.
struct HEADERS {
  const bg_test::HDR_LAYOUT& cnoc;
  const bg_test::HDR_LAYOUT& cnt;
  DWORD size() const { return cnoc.size + cnt.size; }
};

inline void expect_inner_headers(const std::vector<BYTE>& f, size_t at, const HEADERS& h,
                                 DWORD op, DWORD len, DWORD areg, DWORD offset) {
  for (size_t i = 0; i < h.cnoc.size; ++i) EXPECT_EQ(f.at(at + i), 0) << "inner CNOC byte " << i;
  const BYTE* cnt = f.data() + at + h.cnoc.size;
  EXPECT_EQ(h.cnt.get(cnt, "CNT_HDR_WRITE_OP"), op);
  EXPECT_EQ(h.cnt.get(cnt, "CNT_HDR_LEN"), len);
  EXPECT_EQ(h.cnt.get(cnt, "CNT_HDR_AREG"), areg);
  EXPECT_EQ(h.cnt.get(cnt, "CNT_HDR_OFFSET"), offset);
  EXPECT_EQ(h.cnt.get(cnt, "CNT_HDR_RSVD"), 0u);
}

// Reads one frame of a range-frame block. `slack` zero bytes may follow the
// last piece (a lane record rounds the frame up to whole words).
inline HIP_FRAME parse_frame(const std::vector<BYTE>& f, const HEADERS& h, size_t slack = 0) {
  HIP_FRAME out;
  out.size = f.size();
  const DWORD lead = le32(f, 0);
  if (f.size() == 12 && lead == 0x202B) {
    out.kind = FRAME_KIND::INTERRUPT_WAIT;
    EXPECT_EQ(le32(f, 4), 0u);
    EXPECT_EQ(le32(f, 8), 0u);
    return out;
  }
  if (f.size() == h.size() + 12 && lead == 0x2020) {
    out.kind = FRAME_KIND::FLUSH;
    expect_inner_headers(f, 4, h, 6, 0, 1, 0);
    out.argument = le32(f, 4 + h.size());
    EXPECT_EQ(le32(f, 8 + h.size()), 1u);
    return out;
  }
  if (f.size() == 16) {
    out.kind = FRAME_KIND::CLOSING;
    out.counter = lead;
    EXPECT_LT(lead, 256u);
    for (size_t i = 4; i < 16; ++i) EXPECT_EQ(f[i], 0) << "closing frame byte " << i;
    return out;
  }
  out.kind = FRAME_KIND::RANGE;
  out.counter = lead & 0xFF;
  EXPECT_EQ(lead >> 8, (f.size() - 4) / 4) << "data length words";
  expect_inner_headers(f, 4, h, 6, 0, 4, 0);
  EXPECT_EQ(le32(f, 4 + h.size()), 1u);
  const DWORD rest = le32(f, 8 + h.size());
  EXPECT_LE(rest + h.size() + 4, f.size());
  EXPECT_GE(rest + h.size() + 4 + slack, f.size());
  const size_t end = rest + h.size() + 4;
  size_t at = 12 + h.size();
  while (at + 8 <= end) {
    PIECE p;
    p.start = le32(f, at);
    const DWORD count = le32(f, at + 4);
    at += 8;
    if (at + count > end) {
      ADD_FAILURE() << "piece of " << count << " bytes passes the frame's end";
      return out;
    }
    p.bytes.assign(f.begin() + at, f.begin() + at + count);
    at += count;
    out.pieces.push_back(std::move(p));
  }
  EXPECT_EQ(at, end) << "the pieces fill the frame";
  for (size_t i = end; i < f.size(); ++i) EXPECT_EQ(f[i], 0) << "padding byte " << i;
  return out;
}

// A stream of range-block frames checked as a whole: counters run 1, 2, ...
// (mod 256) over the range frames, each range frame is followed by an
// interrupt wait exactly when `interrupt_wait`, no frame is longer than
// `frame_size`, the closing frame (unless `closing` is false) counts the
// range frames, and every piece holds the register bytes at its address.
struct STREAM_EXPECT {
  bool interrupt_wait = false;
  bool closing = true;
  uint64_t frame_size = 0;
};

struct STREAM {
  std::vector<HIP_FRAME> frames;
  std::vector<ITEM> items;  // pieces and flushes in order, as sent
  DWORD range_frames = 0;
};

// `data` null: the register data are not known, only the addresses are kept.
inline STREAM check_stream(const std::vector<HIP_FRAME>& frames, const std::vector<BYTE>* data,
                           const STREAM_EXPECT& expect) {
  STREAM s;
  s.frames = frames;
  for (size_t i = 0; i < frames.size(); ++i) {
    const HIP_FRAME& f = frames[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_LE(f.size, expect.frame_size);
    switch (f.kind) {
      case FRAME_KIND::RANGE: {
        ++s.range_frames;
        EXPECT_EQ(f.counter, s.range_frames & 0xFF);
        const bool wait_follows =
            i + 1 < frames.size() && frames[i + 1].kind == FRAME_KIND::INTERRUPT_WAIT;
        EXPECT_EQ(wait_follows, expect.interrupt_wait);
        for (const PIECE& p : f.pieces) {
          s.items.push_back({false, {p.start, p.start + p.bytes.size()}});
          if (data == nullptr) continue;
          if (uint64_t{p.start} + p.bytes.size() > data->size()) {
            ADD_FAILURE() << "piece at " << p.start << " passes the register data";
            continue;
          }
          EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), data->begin() + p.start))
              << "piece at 0x" << std::hex << p.start;
        }
        break;
      }
      case FRAME_KIND::FLUSH:
        EXPECT_EQ(f.argument, 0x3035u);
        s.items.push_back({true, {}});
        break;
      case FRAME_KIND::INTERRUPT_WAIT:
        EXPECT_TRUE(i > 0 && frames[i - 1].kind == FRAME_KIND::RANGE);
        break;
      case FRAME_KIND::CLOSING:
        EXPECT_TRUE(expect.closing);
        EXPECT_EQ(i + 1, frames.size()) << "the closing frame comes last";
        EXPECT_EQ(f.counter, (s.range_frames + 1) & 0xFF);
        break;
    }
  }
  if (expect.closing) {
    EXPECT_TRUE(!frames.empty() && frames.back().kind == FRAME_KIND::CLOSING);
  }
  return s;
}

}  // namespace hip_test
