// The exported RTP packetiser: the encoder of a handle lends its picture
// layout, completed with the geometry of its format.
#include <cstdint>

#include "api/HandleTable.h"
#include "bitstream/RtpPacketiser.h"
#include "encoder/EncoderContext.h"
#include "include/vxh263enc.h"

namespace {

static_assert(H263_RTP_RFC4629 == kRtpFormat4629 && H263_RTP_RFC2190 == kRtpFormat2190, "format numbers");

// The layout of the last picture of the encoder a call holds, or nullptr
// when the call was refused. Exclusive: coding writes the layout.
const PictureLayout* Layout_Of(const EncoderCall& call) {
    EncoderContext* ctx = call.ctx();
    if (!ctx) return nullptr;
    PictureLayout* layout = &ctx->picture_layout;
    layout->mb_cols = ctx->geometry.mb_cols;
    layout->mb_rows = ctx->geometry.mb_rows;
    layout->source_code = (kFormats[ctx->setup->source_format].ptype_intra >> 5) & 7;
    layout->max_bytes = ctx->setup->max_output_bytes;
    // What the last H263EncodeFrame call delivered; 0 before the first.
    layout->picture_bytes = ctx->writer.output_bytes;
    return layout;
}

}  // namespace

extern "C" {

VXH263_API int32_t H263RtpPacketBound(H263Handle handle, int32_t format, int32_t max_payload, int32_t* max_bytes) {
    const EncoderCall call(handle, HandleAccess::kExclusive);
    const PictureLayout* layout = Layout_Of(call);
    return layout ? Rtp_Packet_Bound(*layout, format, max_payload, max_bytes) : -1;
}

VXH263_API int32_t H263RtpPacketise(H263Handle handle, int32_t format, const uint8_t* picture, int32_t size,
                                    int32_t max_payload, uint8_t* payloads, int32_t payloads_size, int32_t* sizes,
                                    int32_t max_packets) {
    const EncoderCall call(handle, HandleAccess::kExclusive);
    const PictureLayout* layout = Layout_Of(call);
    if (!layout) return -1;
    return Packetise_Rtp(*layout, format, picture, size, max_payload,
                         RtpPayloads{payloads, payloads_size, sizes, max_packets});
}

}  // extern "C"
