// PSNR, the per-picture line, the summary and the bounds of every text
// buffer, on contexts whose statistics are set by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>

#include "encoder/FrameStore.h"
#include "encoder/Statistics.h"
#include "support/TestSupport.h"

namespace {

// Checks the text and sums kept by the statistics code, on contexts whose counters are set by hand
// so that the expected figures can be worked out on paper. A fixture supplies a context with
// reconstructions equal to the sources. A test then sets the counters, calls a report and compares
// the caller's text, the running sums and the lines left in the parameter block. Report_Picture
// replaces the text and adds to the quantizer sums, Report_Summary appends to what is there, and
// Report_Close runs both in that order. Guard bytes behind the buffers reveal a write past the
// bound.
constexpr char kGuard = 0x5A;
constexpr int32_t kGuardBytes = 64;

// The context keeps a pointer to params, since Report_Summary writes its lines there. Therefore
// params must be declared before ctx, so that it is built first and destroyed last, and a fixture
// must not be copied or moved.
struct StatsFixture {
    EncoderParams params;
    ContextPtr ctx;
    EncoderSetup* setup;

    explicit StatsFixture(int32_t format) : params(Default_Params(format)), ctx(Make_Context(&params)) {
        setup = ctx->setup;
        // Reconstructions start as allocated; make them equal to the sources.
        const int32_t bytes = Bordered_Picture_Bytes(ctx->geometry.width, ctx->geometry.height);
        // With equal pictures the squared error is zero and the PSNR reads 99.99, the value later
        // tests expect in their lines and sums.
        for (int32_t i = 0; i < 2; ++i)
            std::memcpy(ctx->reconPictures[i].yBlock, ctx->sourcePictures[i].yBlock, bytes);
    }

    // The picture coded last, as the frame driver leaves it.
    void Set_Last_Picture(int32_t frame_number, int32_t frame_inc, int32_t bits, int32_t pquant, const char* label) {
        // frame_number is already advanced by frame_inc here. Report_Picture subtracts it again,
        // so 12 and 2 print as picture 10.
        ctx->stats.frame_number = frame_number;
        ctx->rc.frame_inc = frame_inc;
        ctx->writer.picture_bits = bits;
        ctx->pquant = pquant;
        std::strcpy(ctx->stats.picture_label, label);
    }

    void Fill_Recon_Plane(uint8_t* plane, int32_t stride, int32_t w, int32_t h, uint8_t value) {
        // Only w bytes of each row are written, so the border bytes between rows keep their old
        // value.
        for (int32_t y = 0; y < h; ++y) std::memset(plane + y * stride, value, w);
    }
};

// A caller's text buffer of H263_TEXT_BUFFER_SIZE followed by guard bytes.
struct GuardedText {
    char bytes[H263_TEXT_BUFFER_SIZE + kGuardBytes];
    // The fill leaves no terminating zero, so a report that looks for a string end before writing
    // one would run on past the buffer.
    GuardedText() { std::memset(bytes, kGuard, sizeof bytes); }
    bool Guard_Intact() const {
        // The check starts at the first byte behind the bound; anything inside the buffer may
        // change.
        for (int32_t i = H263_TEXT_BUFFER_SIZE; i < H263_TEXT_BUFFER_SIZE + kGuardBytes; ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
};

TEST(MeasurePsnr, PictureAreaOnlyWithLosslessAndFullScaleLimits) {
    // CIF luma off by 255 everywhere: the squared error needs more than 32 bits.
    StatsFixture f(2);
    EncoderContext* ctx = f.ctx.get();
    FrameStore* recon = ctx->currentRecon;
    const int32_t bytes = Bordered_Picture_Bytes(ctx->geometry.width, ctx->geometry.height);
    // Filling the whole block first means that a measurement straying into the borders would spoil
    // the exact 0 and 99.99 expected below.
    std::memset(recon->yBlock, 200, bytes);  // borders differ from the source
    // Source luma is 0, so the sum is 352 x 288 x 65025 = 6591974400, beyond 4294967295. A wrapped
    // sum would give a PSNR other than 0.
    f.Fill_Recon_Plane(recon->yPlane, ctx->geometry.luma_stride, ctx->geometry.width, ctx->geometry.height, 255);
    f.Fill_Recon_Plane(recon->uPlane, ctx->geometry.chroma_stride, ctx->geometry.chroma_width, ctx->geometry.chroma_height, 128);
    // Source chroma is 128: the U plane matches it exactly, while V is off by one everywhere, a
    // mean squared error of 1.
    f.Fill_Recon_Plane(recon->vPlane, ctx->geometry.chroma_stride, ctx->geometry.chroma_width, ctx->geometry.chroma_height, 129);

    float y = -1, u = -1, v = -1;
    Measure_Psnr(ctx, &y, &u, &v);
    EXPECT_FLOAT_EQ(y, 0.0f);
    EXPECT_FLOAT_EQ(u, 99.99f);
    EXPECT_FLOAT_EQ(v, 48.130804f);  // 10 log10(65025)
}

TEST(ReportPicture, LineWithoutPsnr) {
    struct Case {
        int32_t frame_number, frame_inc, bits, pquant;
        const char* label;
        const char* line;
    };
    // The rate is bits x 30 / frame_inc / 1024: 8192 bits over 2 frames give 120.00. The last case
    // also shows numbers outgrowing their padded width.
    const Case cases[] = {
        {1, 1, 8192, 13, "INTRA", "[  0] INTRA, bits =  8192(240.00Kb/s), NEXTQ=13\n"},
        {12, 2, 8192, 5, "INTER", "[ 10] INTER, bits =  8192(120.00Kb/s), NEXTQ= 5\n"},
        {1004, 3, 123456, 31, "INTER", "[1001] INTER, bits = 123456(1205.62Kb/s), NEXTQ=31\n"},
    };
    for (const Case& c : cases) {
        StatsFixture f(1);
        f.Set_Last_Picture(c.frame_number, c.frame_inc, c.bits, c.pquant, c.label);
        f.ctx->stats.first_frame = 500;  // only the PSNR line adds it
        char text[H263_TEXT_BUFFER_SIZE];
        std::strcpy(text, "an earlier line that is replaced, longer than the new one\n");
        Report_Picture(f.ctx.get(), text);
        EXPECT_STREQ(text, c.line);
    }
}

TEST(ReportPicture, PsnrLineDelayAndSums) {
    StatsFixture f(1);
    EncoderContext* ctx = f.ctx.get();
    ctx->psnr_enabled = 1;
    f.Set_Last_Picture(3, 2, 5000, 7, "INTER");
    // The printed number becomes 100 + 3 - 2 = 101.
    f.ctx->stats.first_frame = 100;
    // The delay is taken from total_bits as it stands. Report_Picture does not add the 5000
    // picture bits, which would have given a larger delay.
    f.ctx->stats.total_bits = 10000;
    f.ctx->stats.max_delay = 0.0f;

    char text[H263_TEXT_BUFFER_SIZE];
    Report_Picture(ctx, text);
    // (10000 - 2 * 20480 / 30) / 20480 = 0.4216
    EXPECT_STREQ(text, "[101] INTER, bits =  5000( 73.24Kb/s), delay =  0.422, NEXTQ= 7, PSNR = [99.99 99.99 99.99]\n");
    EXPECT_FLOAT_EQ(f.ctx->stats.max_delay, f.ctx->stats.delay);
    EXPECT_EQ(f.ctx->stats.q_total, 7);
    EXPECT_EQ(f.ctx->stats.q_sq_total, 49);

    // A picture the channel has already carried away leaves the maximum alone.
    f.ctx->stats.frame_number = 100;
    // A second quantizer tells the sum from the sum of squares: 7 + 9 = 16 and 49 + 81 = 130.
    ctx->pquant = 9;
    Report_Picture(ctx, text);
    EXPECT_LT(f.ctx->stats.delay, 0.0f);
    EXPECT_NEAR(f.ctx->stats.max_delay, 0.4216f, 1e-4);
    EXPECT_FLOAT_EQ(f.ctx->stats.psnr_sum_y, 2 * 99.99f);
    EXPECT_FLOAT_EQ(f.ctx->stats.psnr_sum_v, 2 * 99.99f);
    EXPECT_EQ(f.ctx->stats.q_total, 16);
    EXPECT_EQ(f.ctx->stats.q_sq_total, 130);
}

// CIF, 11 pictures in 5.5 s, 10 frames of sequence: the fields of one run.
void Set_Run(EncoderContext* ctx) {
    ctx->picture_count = 11;
    ctx->stats.start_ms = 1000;
    ctx->stats.end_ms = 6500;
    ctx->stats.sequence_frames = 10;
    // The division drops the fraction of 307.2, and 30700 / 307 gives exactly the 100.000 KBPS
    // expected later.
    ctx->stats.total_bits = 30700;  // D = (10240 - 1024) / 30 = 307
    ctx->stats.bits_sq_dev = 900.0f;
    ctx->stats.max_delay = 0.25f;
    // The mean is 110 / 11 = 10 and the deviation is the root of 1210 / 11 - 10 x 10 = 10, printed
    // as 3.162.
    ctx->stats.q_total = 110;
    ctx->stats.q_sq_total = 1210;
    // Skipped macroblocks count in two lines: 1980 / 3960 is the 50 percent of immediate vectors,
    // and (1980 + 990) / 3960 the 75 percent uncoded.
    ctx->stats.skipped_mbs = 1980;
    ctx->stats.zero_mv_uncoded_mbs = 990;
    ctx->stats.intra_mbs = 396;
    ctx->stats.nomode_savings = 1320;
    // The sums are divided by the 11 pictures: 330 / 11 = 30.00, 360.5 / 11 = 32.77 and 385.25 /
    // 11 = 35.02.
    ctx->stats.psnr_sum_y = 330.0f;
    ctx->stats.psnr_sum_u = 360.5f;
    ctx->stats.psnr_sum_v = 385.25f;
}

TEST(ReportSummary, TextAndParameterBlockLines) {
    for (int32_t psnr : {0, 1}) {
        StatsFixture f(2);
        f.ctx->psnr_enabled = psnr;
        Set_Run(f.ctx.get());
        char text[H263_TEXT_BUFFER_SIZE];
        // The earlier line must survive, because the summary is appended, starting with a newline
        // of its own.
        std::strcpy(text, "[  9] INTER\n");
        Report_Summary(f.ctx.get(), text);

        const std::string speed = " 2.000 Frames per second. (11 Frames in 5.500 secs)";
        const std::string averages = "PSNR = [30.00 32.77 35.02]";
        std::string expected = "[  9] INTER\n\n" + speed + "\n";
        if (psnr) expected += " " + averages + "\n";
        expected +=
            " The avarage bitrate is 100.000 KBPS, STD = 10.000 \n"
            " The Maximal decoding delay assuming bandwith of 20480 is:  0.250 Sec\n"
            " The Avarage Q is 10.000 STDis:  3.162 \n\n"
            // T = 10 x 396 = 3960 macroblocks after the first picture.
            "Percent of immediate 0,0 MVs:  50,\n"
            "Percent of uncoded macroblocks:  75,\n"
            "Number and Percent of intra macroblocks:  396,  10\n"
            "Percent of nomode savings:  33,\n";
        EXPECT_EQ(std::string(text), expected) << psnr;
        // The parameter block's line has no newline; with PSNR on, the averages follow after a
        // comma and end in a space.
        EXPECT_EQ(std::string(f.params.speed_text), psnr ? speed + ", " + averages + " " : speed);
        EXPECT_STREQ(f.params.bitrate_text, "The avarage bitrate is: 100.000 KBPS");
    }
}

TEST(ReportSummary, EveryInterMacroblockSkippedIsAHundredPercent) {
    StatsFixture f(2);
    Set_Run(f.ctx.get());
    f.ctx->stats.skipped_mbs = 3960;
    f.ctx->stats.zero_mv_uncoded_mbs = 0;
    char text[H263_TEXT_BUFFER_SIZE] = "";
    Report_Summary(f.ctx.get(), text);
    EXPECT_NE(std::string(text).find("Percent of immediate 0,0 MVs:  100,\nPercent of uncoded macroblocks:  100,\n"),
              std::string::npos);
}

TEST(Statistics, StatsTextOffLeavesCallerBufferUntouched) {
    StatsFixture f(1);
    f.ctx->stats_text = 0;
    f.ctx->pquant = 6;
    Set_Run(f.ctx.get());
    GuardedText text;  // no terminating zero anywhere
    Report_Picture(f.ctx.get(), text.bytes);
    Report_Summary(f.ctx.get(), text.bytes);
    for (char c : text.bytes) ASSERT_EQ(c, kGuard);
    // The bookkeeping and the parameter block's lines go on.
    EXPECT_EQ(f.ctx->stats.q_total, 116);
    EXPECT_STREQ(f.params.speed_text, " 2.000 Frames per second. (11 Frames in 5.500 secs)");
    EXPECT_STREQ(f.params.bitrate_text, "The avarage bitrate is: 100.000 KBPS");
}

TEST(Statistics, TextNeverRunsPastItsBound) {
    StatsFixture f(1);
    f.ctx->psnr_enabled = 1;
    f.ctx->picture_count = 1;
    f.ctx->stats.sequence_frames = 2;
    f.ctx->stats.end_ms = 1;
    f.ctx->stats.total_bits = INT_MAX;
    // FLT_MAX prints with 39 digits before the point, which makes the fields about as long as they
    // can get.
    f.ctx->stats.bits_sq_dev = FLT_MAX;
    f.ctx->stats.max_delay = FLT_MAX;
    f.ctx->stats.psnr_sum_y = f.ctx->stats.psnr_sum_u = f.ctx->stats.psnr_sum_v = FLT_MAX;
    f.ctx->stats.q_total = INT_MAX;
    f.ctx->stats.q_sq_total = INT_MIN;

    GuardedText text;
    // 990 characters plus the nine of the cut summary make 999, leaving the last of the 1000 bytes
    // for the terminating zero.
    std::memset(text.bytes, 'a', 990);
    text.bytes[990] = '\0';
    Report_Summary(f.ctx.get(), text.bytes);
    EXPECT_TRUE(text.Guard_Intact());
    EXPECT_EQ(std::strlen(text.bytes), static_cast<size_t>(H263_TEXT_BUFFER_SIZE - 1));
    EXPECT_EQ(std::string(text.bytes + 990), "\n1000.000");  // the cut summary: 1 picture in 1 ms
    EXPECT_LT(std::strlen(f.params.speed_text), static_cast<size_t>(H263_PARAMS_TEXT_SIZE));
}

TEST(AppendText, AppendsAtTheEndWithinCapacity) {
    char text[16 + kGuardBytes];
    std::memset(text, kGuard, sizeof text);
    std::strcpy(text, "ab");
    Append_Text(text, 16, "%d-%s", 12, "cd");
    EXPECT_STREQ(text, "ab12-cd");
    // Seven characters are present, so eight of the sixteen fit and the zero takes the last byte.
    // The next append finds no room and changes nothing.
    Append_Text(text, 16, "%s", "0123456789abcdef");
    EXPECT_STREQ(text, "ab12-cd01234567");
    Append_Text(text, 16, "more");
    EXPECT_STREQ(text, "ab12-cd01234567");
    for (int32_t i = 16; i < 16 + kGuardBytes; ++i) ASSERT_EQ(text[i], kGuard);

    // No string end within the capacity: nothing to append to.
    char full[8];
    std::memset(full, 'x', sizeof full);
    Append_Text(full, 8, "y");
    for (char c : full) EXPECT_EQ(c, 'x');
}

TEST(ReportClose, ReportsLastPictureThenSummary) {
    StatsFixture f(1);
    EncoderContext* ctx = f.ctx.get();
    ctx->psnr_enabled = 1;
    ctx->picture_count = 3;
    f.Set_Last_Picture(4, 2, 1024, 8, "INTER");
    // The run starts now, so the elapsed time depends on the clock; the checks below leave out the
    // seconds and the delay value.
    f.ctx->stats.start_ms = Calendar_Ms();

    GuardedText text;
    Report_Close(ctx, text.bytes);
    // Report_Close advances frame_number by frame_inc before reporting, 4 + 2 = 6, so the line
    // shows 6 - 2 = 4.
    EXPECT_EQ(f.ctx->stats.frame_number, 6);
    const std::string out(text.bytes);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(out.rfind("[  4] INTER, bits =  1024( 15.00Kb/s), delay = ", 0), 0u) << out;
    EXPECT_NE(out.find("PSNR = [99.99 99.99 99.99]\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(3 Frames in "), std::string::npos) << out;
    // This is the summary's last line, so finding it shows that the text was not cut.
    EXPECT_NE(out.find("Percent of nomode savings:  0,\n"), std::string::npos) << out;
    EXPECT_TRUE(text.Guard_Intact());
    EXPECT_EQ(f.ctx->stats.q_total, 8);
}

TEST(ReportClose, NoFrameCodedPrintsUndefinedValues) {
    StatsFixture f(1);
    f.ctx->psnr_enabled = 1;
    GuardedText text;  // garbage, no string end
    // With picture_count at 0 the picture report is skipped, so Report_Close itself has to make
    // the garbage an empty string before the summary is appended.
    Report_Close(f.ctx.get(), text.bytes);
    const std::string out(text.bytes);
    // No picture line; 0 pictures in 0 seconds.
    EXPECT_EQ(out.rfind("\n", 0), 0u) << out;
    // Only the end of the number is matched, because some libraries print a sign before nan.
    EXPECT_NE(out.find("nan Frames per second. (0 Frames in 0.000 secs)\n PSNR = ["), std::string::npos) << out;
    EXPECT_NE(out.find("The Avarage Q is"), std::string::npos) << out;
    EXPECT_NE(std::string(f.params.speed_text).find("nan Frames per second."), std::string::npos);
    EXPECT_TRUE(text.Guard_Intact());
}

}  // namespace
