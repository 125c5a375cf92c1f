// Writers of the header layouts that the device data give as settings blocks
// ("CNOC_HEADER", "CNT_HEADER", "COMP_FRAME_HDR", "ERAM_HEADER"). Each field
// is an option of the dynamic value named like the header; its width is read
// from the header block given and kept by that block. `dest` is a buffer laid
// out like the block's image, or null for the image itself. A null block
// writes nothing; a failed field write is an internal error.
#pragma once
#include "tavex_block.h"

TAVEX_API void write_cnoc_header(TAVEX_IBLOCK* block, DWORD src, DWORD len, DWORD msg_type, DWORD x,
                                 DWORD y, BYTE* dest);
// "CNT_HDR_RSVD" is written only when rsvd is not 0.
TAVEX_API void write_cnt_header(TAVEX_IBLOCK* block, DWORD write_op, DWORD len, DWORD areg,
                                DWORD offset, DWORD rsvd, BYTE* dest);
// Fields are written CH, FRTYPE, ULEN, S4, THR, then CHEXT and BANK only when
// not 0; note the argument order differs from the field order.
TAVEX_API void write_comp_frame_header(TAVEX_IBLOCK* block, DWORD ch, DWORD frtype, DWORD s4,
                                       DWORD thr, DWORD ulen, DWORD chext, DWORD bank, BYTE* dest);
TAVEX_API void write_eram_header(TAVEX_IBLOCK* block, DWORD addr, DWORD cmd, DWORD size,
                                 DWORD reserved, BYTE* dest);
