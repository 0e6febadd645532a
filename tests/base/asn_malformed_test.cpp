// Hostile and broken input: every case gives its return code from read and the same code as a
// TXVASNException from setDEREncoding, with no read past the input, no deep recursion and no
// allocation sized by a length that the input does not back (the sanitizer build watches).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asn_testutil.h"
#include "asnbase.h"
#include "asnrecords.h"
#include "txvasnutility.h"

namespace {

using asntest::bytes;

// The target is a factory and not a finished object because each case needs two fresh objects, one
// for read and one for setDEREncoding. State left by the first failure therefore cannot change the
// second result.
struct MalformedCase {
    const char* what;
    std::function<std::unique_ptr<TXVASNObject>()> target;
    std::string input;
    int code;
};

// The common std::function type hides T, so one table can mix octet strings, integers and whole
// records. T must derive from TXVASNObject and have a default constructor.
template <class T>
std::function<std::unique_ptr<TXVASNObject>()> make() {
    return [] { return std::make_unique<T>(); };
}

// One element with a short or two-byte length.
std::string tlv(int tag, const std::string& contents) {
    std::string out(1, static_cast<char>(tag));
    // Up to 127 bytes of contents take one length byte; 128 to 255 take 81 and one more, so 146
    // bytes give 81 92. Contents must stay below 256 bytes, because the cast keeps only the low
    // eight bits.
    if (contents.size() < 0x80) {
        out += static_cast<char>(contents.size());
    } else {
        out += static_cast<char>(0x81);
        out += static_cast<char>(contents.size());
    }
    return out + contents;
}

std::string repeat(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Definite-length constructed OCTET STRINGs nested n deep around one empty segment.
std::string nestedDefinite(std::size_t depth) {
    // Built from the inside out, since each header needs the size of the finished element that it
    // wraps. Depth 1 gives 24 02 04 00. The element has 128 bytes at depth 63, so from depth 64 on
    // each header takes four bytes.
    std::string element = bytes("04 00");
    for (std::size_t i = 0; i < depth; ++i) {
        std::string header = bytes("24");
        const std::size_t length = element.size();
        if (length < 0x80) {
            header += static_cast<char>(length);
        } else {
            // Lengths from 128 to 255 get a leading zero here, such as 82 00 80. BER allows that
            // padding, DER does not.
            header += bytes("82");
            header += static_cast<char>(length >> 8);
            header += static_cast<char>(length & 0xFF);
        }
        element.insert(0, header);
    }
    return element;
}

TEST(AsnMalformed, EachBrokenInputGivesItsCode) {
    using namespace TXVASNError;
    // The length cases watch the arithmetic. With 04 88 and eight ff octets, adding the 10 header
    // bytes to the length would wrap round to 9, which is less than the 11 bytes of input, so the
    // length has to be compared with what remains. In 23 08 03 02 04 f0 03 02 00 ff the first
    // segment declares four unused bits, which only the last segment may do. In 30 06 06 01 2a 05
    // 00 05 00 the second NULL has no member left to take it.
    const std::vector<MalformedCase> cases = {
        {"no bytes", make<TXVASNOctetString>(), "", Truncated},
        {"tag without length", make<TXVASNOctetString>(), bytes("04"), Truncated},
        {"contents cut short", make<TXVASNOctetString>(), bytes("04 05 61 62"), Truncated},
        {"long length cut short", make<TXVASNOctetString>(), bytes("04 82 01"), Truncated},
        {"4 GiB length over 3 bytes", make<TXVASNOctetString>(), bytes("04 84 ff ff ff ff 61 62 63"),
         Truncated},
        {"largest length", make<TXVASNOctetString>(), bytes("04 88 ff ff ff ff ff ff ff ff 00"), Truncated},
        {"length of nine octets", make<TXVASNOctetString>(), bytes("04 89 01 00 00 00 00 00 00 00 00"),
         BadLength},
        {"reserved length form", make<TXVASNOctetString>(), bytes("04 ff"), BadLength},
        {"primitive with indefinite length", make<TXVASNOctetString>(), bytes("04 80 00 00"), BadLength},
        {"no end-of-contents", make<TXVASNOctetString>(), bytes("24 80 04 01 61"), Truncated},
        {"segment of another type", make<TXVASNOctetString>(), bytes("24 03 02 01 00"), UnexpectedTag},
        {"constructed INTEGER", make<TXVASNInteger>(), bytes("22 03 02 01 00"), FormNotPermitted},
        {"wrong universal tag", make<TXVASNInteger>(), bytes("04 01 00"), UnexpectedTag},
        {"empty INTEGER", make<TXVASNInteger>(), bytes("02 00"), BadEncoding},
        {"BOOLEAN of two bytes", make<TXVASNBoolean>(), bytes("01 02 00 00"), BadEncoding},
        {"NULL with contents", make<TXVASNNull>(), bytes("05 01 00"), BadEncoding},
        {"OID ending inside an arc", make<TXVASNObjectID>(), bytes("06 02 2a 86"), BadEncoding},
        {"OID arc with padding", make<TXVASNObjectID>(), bytes("06 03 2a 80 01"), BadEncoding},
        {"empty OID", make<TXVASNObjectID>(), bytes("06 00"), BadEncoding},
        {"BIT STRING without its first octet", make<TXVASNBitString>(), bytes("03 00"), BadEncoding},
        {"BIT STRING with 8 unused bits", make<TXVASNBitString>(), bytes("03 02 08 00"), BadEncoding},
        {"unused bits without bytes", make<TXVASNBitString>(), bytes("03 01 01"), BadEncoding},
        {"unused bits before the last segment", make<TXVASNBitString>(),
         bytes("23 08 03 02 04 f0 03 02 00 ff"), BadEncoding},
        {"end-of-contents as an element", make<TXVASNAny>(), bytes("00 00"), BadEncoding},
        {"tag number with padding", make<TXVASNAny>(), bytes("1f 80 01 00"), BadEncoding},
        {"tag number past 32 bits", make<TXVASNAny>(), bytes("1f ff ff ff ff ff 7f 00"), BadEncoding},
        {"element after the last member", make<TXVASNAlgorithmID>(), bytes("30 06 06 01 2a 05 00 05 00"),
         UnexpectedTag},
        {"mandatory member missing", make<TXVASNSubjectPublicKeyInfo>(), bytes("30 05 30 03 06 01 2a"),
         MissingValue},
        {"member longer than its sequence", make<TXVASNAlgorithmID>(), bytes("30 03 06 05 2a 03 04 05 06"),
         Truncated},
        {"choice with no matching alternative", make<TXVASNTime>(), bytes("04 00"), UnexpectedTag},
        {"nested indefinite ANY", make<TXVASNAny>(), repeat(bytes("30 80"), 10000), NestingTooDeep},
        {"nested indefinite segments", make<TXVASNOctetString>(), repeat(bytes("24 80"), 10000),
         NestingTooDeep},
        {"nested definite segments", make<TXVASNOctetString>(), nestedDefinite(200), NestingTooDeep},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TXVASNObject> object = c.target();
        TXVASNCBuffer cursor = asntest::view(c.input);
        EXPECT_EQ(object->read(cursor), c.code);
        // A failed read must leave the cursor at the start, even where the outer header was good
        // and the fault lies deeper, as in the segment of another type.
        EXPECT_EQ(cursor.getLength(), c.input.size()) << "the cursor moved";
        std::unique_ptr<TXVASNObject> fresh = c.target();
        try {
            TXVASNUtility::setDEREncoding(*fresh, asntest::view(c.input));
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const TXVASNException& e) {
            EXPECT_EQ(e.getError(), c.code);
        }
    }
}

TEST(AsnMalformed, NestingBelowTheLimitIsFine) {
    TXVASNOctetString octets;
    // The helper adds one primitive element inside its constructed ones, so this input is
    // kMaxNesting - 1 elements deep. The temporary string lives until the full expression ends,
    // which covers the read, and nothing looks at octets afterwards.
    EXPECT_EQ(octets.read(asntest::view(nestedDefinite(TXVASNObject::kMaxNesting - 2))), 0);
}

TEST(AsnMalformed, BytesLeftOverAreRefused) {
    TXVASNOctetString octets;
    // 04 01 61 is a complete element of three bytes, and the final 00 is the one byte that the
    // cursor still holds after the read.
    const std::string input = bytes("04 01 61 00");
    TXVASNCBuffer cursor = asntest::view(input);
    EXPECT_EQ(octets.read(cursor), 0);  // read takes one element and leaves the rest
    EXPECT_EQ(cursor.getLength(), 1u);
    try {
        // Unlike read, setDEREncoding wants the input to be exactly one element, so the same bytes
        // that read accepted are refused here.
        TXVASNUtility::setDEREncoding(octets, asntest::view(input));
        ADD_FAILURE() << "no exception";
    } catch (const TXVASNException& e) {
        EXPECT_EQ(e.getError(), 82313231);
    }
}

TEST(AsnMalformed, SizeHelpersRefuseWhatTheyCannotMeasure) {
    // The result is the whole identifier octet, with the constructed bit 0x20 included, not the
    // bare tag number 0x10. Failures are negative, so they cannot be mistaken for an octet.
    EXPECT_EQ(txvasn_GetType(asntest::view(bytes("30 03 02 01 00"))), 0x30);
    EXPECT_LT(txvasn_GetType(TXVASNCBuffer()), 0);
    std::size_t header = 0;
    // The header is three bytes long: tag, 81 and 03. The padded length is accepted, and the
    // result counts the contents only.
    EXPECT_EQ(txvasn_GetLength(asntest::view(bytes("30 81 03 02 01 00")), &header), 3);
    EXPECT_EQ(header, 3u);
    // Five bytes are declared and three are there. The next line has an indefinite length, which
    // gives no number to return.
    EXPECT_LT(txvasn_GetLength(asntest::view(bytes("30 05 02 01 00"))), 0);
    EXPECT_LT(txvasn_GetLength(asntest::view(bytes("30 80 00 00"))), 0);
}

// A small certificate-like record under every truncation and every single-byte change: the
// decoder answers each with success or a code, and never reads outside the input.
TEST(AsnMalformed, TruncationsAndByteChangesOfARecord) {
    const std::string name = tlv(0x30, tlv(0x31, tlv(0x30, bytes("06 03 55 04 03") + tlv(0x0c, "test"))));
    const std::string algorithm = tlv(0x30, bytes("06 08 2a 86 48 ce 3d 04 03 02"));
    // The fields are version 2 (v3) in [0], serial 7, algorithm, issuer, validity, subject, public
    // key and a basicConstraints extension in [3]. They add up to 125 bytes, so this sequence
    // still has a one-byte length.
    const std::string tbs = tlv(
        0x30,
        tlv(0xa0, bytes("02 01 02")) + bytes("02 01 07") + algorithm + name +
            tlv(0x30, tlv(0x17, "240101000000Z") + tlv(0x17, "340101000000Z")) + name +
            tlv(0x30, tlv(0x30, bytes("06 07 2a 86 48 ce 3d 02 01")) + bytes("03 06 00 04 01 02 03 04")) +
            tlv(0xa3, tlv(0x30, tlv(0x30, bytes("06 03 55 1d 13") + tlv(0x04, bytes("30 03 01 01 ff"))))));
    // The contents are 127 + 12 + 7 = 146 bytes, so the record starts with 30 81 92 and has 149
    // bytes. The changes below thus also hit a long-form length.
    const std::string record = tlv(0x30, tbs + algorithm + bytes("03 05 00 01 02 03 04"));
    // This has to be an ASSERT: if the intact record did not decode, every prefix would fail for
    // the wrong reason and the loops would show nothing.
    ASSERT_EQ(asntest::roundTripProblem<TXVASNx509Certificate>(record), "");
    // The loop stops one short of the full record. Every prefix, the empty one included, must
    // fail, because the outer length promises 146 bytes of contents.
    for (std::size_t cut = 0; cut < record.size(); ++cut) {
        TXVASNx509Certificate certificate;
        const std::string prefix = record.substr(0, cut);
        EXPECT_NE(certificate.read(asntest::view(prefix)), 0) << "prefix of " << cut;
    }
    for (std::size_t i = 0; i < record.size(); ++i) {
        // This makes 3 * 149 = 447 inputs. Where the byte already has the value, the record is
        // unchanged and must decode as before.
        for (const int change : {0x00, 0x80, 0xff}) {
            std::string changed = record;
            changed[i] = static_cast<char>(change);
            TXVASNx509Certificate certificate;
            TXVASNCBuffer cursor = asntest::view(changed);
            if (certificate.read(cursor) == 0) {
                EXPECT_LE(cursor.getLength(), changed.size());
                // A change may still leave a readable element, perhaps a shorter one. The bytes
                // used are the input less what the cursor has left, and the certificate must write
                // back exactly those.
                EXPECT_EQ(asntest::der(certificate), changed.substr(0, changed.size() - cursor.getLength()));
            }
        }
    }
}

}  // namespace
