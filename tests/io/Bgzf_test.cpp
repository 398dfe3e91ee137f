// BGZF members as the parallel reader takes them: only bgzip's form, and only members
// that keep the format's limit of 64 KiB in and out, so that no thread sizes a buffer by
// what a member claims.
#include "io/Bgzf.h"

#include <gtest/gtest.h>

#include "TestUtil.h"

namespace {

using testutil::TempDir;

// The first member of a bgzipped text with its trailer's content size set to claim.
std::string claiming(uint32_t claim) {
    std::string image = testutil::bgzipped(std::string(1000, 'A') + "\n");
    size_t size = 0;
    EXPECT_TRUE(
        bgzf::memberAt(reinterpret_cast<const unsigned char*>(image.data()), image.size(), size));
    for (int b = 0; b < 4; ++b) image[size - 4 + b] = static_cast<char>(claim >> (8 * b) & 0xFF);
    return image;
}

struct Claim {
    const char* name;
    uint32_t content;
    bool taken;
};

class MemberClaim : public testing::TestWithParam<Claim> {};

TEST_P(MemberClaim, TakenOnlyWithinTheFormatsLimit) {
    TempDir dir;
    testutil::writeFile(dir.file("x.gz"), claiming(GetParam().content));
    bgzf::Members members(dir.file("x.gz"));
    std::vector<unsigned char> run;
    size_t content = 0;
    EXPECT_EQ(members.next(run, size_t(1) << 20, content), GetParam().taken);
    if (GetParam().taken) {
        EXPECT_EQ(content, GetParam().content);
    } else {
        EXPECT_EQ(members.offset(), 0u);  // the whole-file reader takes it from the start
        EXPECT_EQ(content, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Claims, MemberClaim,
    testing::Values(Claim{"True", 1001, true}, Claim{"AtTheLimit", 65536, true},
                    Claim{"OnePast", 65537, false}, Claim{"FourGiB", 0xFFFFFFFFu, false}),
    [](const testing::TestParamInfo<Claim>& p) { return std::string(p.param.name); });

}  // namespace
