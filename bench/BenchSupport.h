// What the benchmarks share: reading a sample clip, and the parameters of a
// plain encoder (no extension) for a format, rate-control mode and quantiser.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/vxh263enc.h"

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> Read_File(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

// One intra picture in mode 0, one every 100 pictures in the others.
inline EncoderParams Bench_Params(int32_t format, int32_t rc, int32_t q) {
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    p.rate_control = rc;
    p.key_frame_interval = rc == 0 ? 10000 : 100;
    p.refresh_period = 9999;
    p.bit_rate_kbps = format == 2 ? 256 : 64;
    p.frame_rate = p.target_frame_rate = 30;
    p.last_frame = 9999;
    p.search_range = 15;
    p.source_format = format;
    p.chroma_coding = 1;
    p.max_q = 31;
    p.min_q = 1;
    p.initial_q = q;
    p.coefficient_limit = 63;
    p.rc_factor = 0x40000000;
    return p;
}
