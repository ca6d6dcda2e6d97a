// Headers that claim far more than their files hold end with a result code
// at once, before any large allocation or long loop.
#include <gtest/gtest.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

class Hostile : public vint::DesktopTest {};

TEST_F(Hostile, HugeClaimsInSmallFiles) {
    struct Case {
        const char* binding;
        Bytes data;
    };
    std::vector<Case> cases;
    {
        Bytes f;
        vint::text(&f, "PRF1");
        vint::be32(&f, 500000);
        vint::be32(&f, 500000);
        f.push_back(0x47);
        f.insert(f.end(), {0x80, 0, 0, 0});
        cases.push_back({"prf", f});
    }
    {
        Bytes f;
        vint::text(&f, "#?RADIANCE\n\n-Y 500000 +X 500000\n");
        f.insert(f.end(), {2, 2, 0x7F, 0xFF, 0x81, 1});
        cases.push_back({"hdri", f});
    }
    {
        // A brush whose row counts promise 65535 bytes a row.
        Bytes f;
        vint::be16(&f, 1);
        vint::be16(&f, 1);
        vint::be16(&f, 2);
        vint::pad(&f, f.size() + 4 + 6 + 1 + 8);
        for (uint32_t v : {0u, 0u, 30000u, 30000u}) vint::be32(&f, v);
        vint::be16(&f, 8);
        f.push_back(1);
        for (int i = 0; i < 300; ++i) vint::be16(&f, 0xFFFF);
        cases.push_back({"abr", f});
    }
    {
        // An icon element that says it is 4 GB long.
        Bytes f;
        vint::text(&f, "icns");
        vint::be32(&f, 0xFFFFFFFF);
        vint::text(&f, "ic09");
        vint::be32(&f, 0xFFFFFFF0);
        f.insert(f.end(), {0, 0, 0, 12, 'j', 'P', ' ', ' '});
        cases.push_back({"icns", f});
    }
    {
        Bytes f;
        vint::be32(&f, 0x07280001);
        vint::be32(&f, 400000);
        vint::be32(&f, 400000);
        vint::pad(&f, 4096 + 100);
        cases.push_back({"tile", f});
    }
    {
        Bytes f;
        vint::text(&f, "PIX 500000 500000 2\na #000000000000\nb #ffffffffffff\nab\n");
        cases.push_back({"pabx", f});
    }
    for (const Case& c : cases) {
        fmtest::Loaded l;
        const ImageResult r = loadAs(&l, c.binding, c.data);
        EXPECT_NE(kImageOk, r) << c.binding;
    }
}

}  // namespace
