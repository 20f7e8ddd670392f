/*
 * Builds X.509 certificates in memory with OpenSSL, encodes them as DER and checks what the
 * corvane functions read back from them. A test fills in a Plan, build() turns it into signed DER,
 * and parsed() passes those bytes through corvane::parse_certificate, so the functions see a
 * decoded certificate and not the object that was assembled. The owner-selection and record tests
 * hand over the DER directly, while the tests of times, token texts and mechanism names need no
 * certificate. Keys are generated on first use and then shared by later plans, which hold plain
 * pointers to them.
 */
#include "corvane/certificate_text.hpp"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/certificate_owner.hpp"
#include "corvane/certificate_record.hpp"
#include "corvane/certificate_subject.hpp"
#include "corvane/certificate_usage.hpp"
#include "corvane/mechanism_name.hpp"
#include "corvane/openssl_owner.hpp"
#include "corvane/token_text.hpp"
#include "corvane/x509_certificate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

using corvane::KeyOwner;
using TimeOwner = corvane::OpenSslOwner<ASN1_TIME, ASN1_TIME_free>;
using ExtensionOwner = corvane::OpenSslOwner<X509_EXTENSION, X509_EXTENSION_free>;
using OctetsOwner = corvane::OpenSslOwner<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// Copies by the length of the view, so zero bytes inside a std::string are kept, whereas a bare
// literal ends at its first zero byte.
Bytes bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// BMPString holds two bytes per character with the high byte first, whatever the byte order of the
// machine: U+015E (Ş) becomes 01 5E.
std::string utf16be(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<char>(unit >> 8));
        out.push_back(static_cast<char>(unit & 0xFF));
    }
    return out;
}

// UniversalString holds four bytes per character, high byte first: U+015F (ş) becomes 00 00 01 5F.
std::string ucs4be(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        // The shift runs 24, 16, 8, 0 and has to be signed, because the loop ends when it reaches
        // -8.
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((c >> shift) & 0xFF));
        }
    }
    return out;
}

// Generated on the first call and kept until the program ends, so callers get the same pointer
// each time and must not free it. This key also signs the certificates made by build(), whatever
// key the plan puts into them.
const EVP_PKEY* ec_key() {
    static const KeyOwner key(EVP_EC_gen("P-256"));
    return key.get();
}
// Generating a 2048-bit RSA key is slow, so it is done once and the key is reused by the tests
// that need one.
const EVP_PKEY* rsa_key() {
    static const KeyOwner key(EVP_RSA_gen(2048));
    return key.get();
}
// A key that is neither RSA nor EC, for the branch of key_type_text that falls back to an OID.
const EVP_PKEY* ed25519_key() {
    static const KeyOwner key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return key.get();
}

// One attribute of a name. The value bytes go into the certificate as they are, under the given
// ASN.1 type, so tests can write encodings a careful CA would never produce.
struct Attribute {
    std::string type;  // as OpenSSL reads it: short name or dotted OID
    // A V_ASN1_ tag, not one of OpenSSL's MBSTRING_ values. With a tag the bytes are stored
    // unchanged; an MBSTRING_ value would make OpenSSL convert them and pick the type itself.
    int asn1_type;
    // The length is taken from the string, so the zero bytes found in UTF-16 and UCS-4 values
    // reach the certificate.
    std::string value;
    bool joins_previous = false;  // same (multi-valued) RDN as the attribute before
};

// One KeyUsage extension to add. A plan keeps a list of them, so a certificate can have none, one
// or a forbidden second one.
struct KeyUsage {
    std::string text;  // OpenSSL configuration form, e.g. "critical,nonRepudiation"
    bool raw = false;  // `text` is instead the raw DER of the extension value
};

// The defaults describe a certificate that counts as a signing certificate, so a test changes only
// the part it is about.
struct Plan {
    std::vector<Attribute> subject = {{"CN", V_ASN1_UTF8STRING, "Deneme Kişi"}};
    std::vector<Attribute> issuer = {{"C", V_ASN1_PRINTABLESTRING, "TR"},
                                     {"CN", V_ASN1_UTF8STRING, "Deneme Kök SM"}};
    // Thirteen characters, which set_time() stores as UTCTime: 7 March 2026, 09:05:00 UTC.
    std::string not_after = "260307090500Z";
    std::vector<KeyUsage> key_usage = {{"critical,nonRepudiation"}};
    // Not owned by the plan; it points at one of the shared static keys.
    const EVP_PKEY* key = ec_key();
};

// ASSERT_EQ works only in a function returning void, and it leaves just this helper. The test is
// marked as failed, but build() carries on with the names added so far.
void add_name(X509_NAME* name, const std::vector<Attribute>& attributes) {
    for (const auto& a : attributes) {
        // The position -1 appends the entry. The last argument decides the grouping: 0 starts a
        // new RDN, and -1 puts the attribute into the RDN of the entry before it.
        ASSERT_EQ(X509_NAME_add_entry_by_txt(name, a.type.c_str(), a.asn1_type,
                                             reinterpret_cast<const unsigned char*>(a.value.data()),
                                             static_cast<int>(a.value.size()), -1,
                                             a.joins_previous ? -1 : 0),
                  1)
            << a.type;
    }
}

// The text form goes through OpenSSL's configuration parser, which returns null for a text it
// cannot read; the owner is then empty and build() reports it.
ExtensionOwner key_usage_extension(const KeyUsage& usage) {
    if (!usage.raw) {
        return ExtensionOwner(
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, usage.text.c_str()));
    }
    // The raw bytes become the content of the extension without being parsed, which is how a NULL
    // or a truncated BIT STRING gets into a certificate.
    OctetsOwner value(ASN1_OCTET_STRING_new());
    ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>(usage.text.data()),
                          static_cast<int>(usage.text.size()));
    // The 1 marks the extension as critical. OpenSSL copies the octet string, so `value` can be
    // released on return.
    return ExtensionOwner(X509_EXTENSION_create_by_NID(nullptr, NID_key_usage, 1, value.get()));
}

// Copies the text unchecked and then picks the type by length alone. Thirteen characters fit
// YYMMDDHHMMSSZ and become UTCTime, so "261399999999Z" is a UTCTime with month 13, while "2026"
// becomes a GeneralizedTime of four characters.
void set_time(ASN1_TIME* time, const std::string& text) {
    ASN1_STRING_set(time, text.data(), static_cast<int>(text.size()));
    // Set by hand: the checked setters refuse the broken times some tests need.
    time->type = text.size() == 13 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
}

// The DER of a certificate issued by a fixed test CA key.
Bytes build(const Plan& plan) {
    const corvane::X509Owner x(X509_new());
    // Extensions are defined only for version 3 certificates, and KeyUsage is one.
    X509_set_version(x.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 0x1234);
    // The getters return pointers into the certificate itself, so names and times are edited in
    // place and nothing has to be set back or freed.
    add_name(X509_get_subject_name(x.get()), plan.subject);
    add_name(X509_get_issuer_name(x.get()), plan.issuer);
    set_time(X509_getm_notBefore(x.get()), "250101000000Z");
    set_time(X509_getm_notAfter(x.get()), plan.not_after);
    // OpenSSL takes a non-const pointer here, hence the cast. The certificate gets its own
    // reference to the key, and the static owner keeps the other.
    X509_set_pubkey(x.get(), const_cast<EVP_PKEY*>(plan.key));
    for (const auto& usage : plan.key_usage) {
        const ExtensionOwner extension = key_usage_extension(usage);
        EXPECT_TRUE(extension) << usage.text;
        // X509_add_ext stores a copy, so the owner can free the extension at the end of each pass.
        // The -1 appends, so two entries in the plan give two KeyUsage extensions in the same
        // order.
        X509_add_ext(x.get(), extension.get(), -1);
    }
    // Signing comes last because the signature covers the names, times, key and extensions set
    // above. The call returns the signature size, so a value above zero means success.
    EXPECT_GT(X509_sign(x.get(), const_cast<EVP_PKEY*>(ec_key()), EVP_sha256()), 0);
    // A null pointer makes i2d_X509 allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(x.get(), &der);
    EXPECT_GT(length, 0);
    // A failed encoding returns a negative length. Clamping it to 0 gives an empty vector instead
    // of a range that ends before it starts.
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return out;
}

// A parse failure is reported without stopping the test, and the owner comes back empty. Callers
// have to check it before they dereference it.
corvane::X509Owner parsed(const Plan& plan) {
    auto certificate = corvane::parse_certificate(build(plan));
    EXPECT_TRUE(certificate) << "the test certificate does not parse";
    return certificate;
}

// Returns "" for a certificate that did not parse. The empty-name case expects "" as well, so
// there only the check inside parsed() reveals a parse failure.
std::string subject_text(const Plan& plan) {
    const auto certificate = parsed(plan);
    return certificate ? corvane::name_text(X509_get_subject_name(certificate.get())) : "";
}

constexpr int kUtf8 = V_ASN1_UTF8STRING;
constexpr int kPrintable = V_ASN1_PRINTABLESTRING;

// RDNs are joined by ", " and the members of one RDN by " + ". String values come out as UTF-8
// whatever their encoding in the certificate, and GN and SN are written as givenName and surname.
TEST(CertificateName, WritesEachAttributeInCertificateOrder) {
    struct Case {
        const char* what;
        std::vector<Attribute> subject;
        std::string expected;
    };
    // In the hexadecimal case the BIT STRING shows its count of unused bits first. The SEQUENCE 30
    // 03 02 01 2A loses its own tag and length, which leaves 02012A.
    const std::vector<Case> cases = {
        {"qualified signing subject",
         {{"C", kPrintable, "TR"},
          {"serialNumber", kPrintable, "TCKN12345678901"},
          {"CN", kUtf8, "Çağrı Işık Öztürk"}},
         "C=TR, serialNumber=TCKN12345678901, CN=Çağrı Işık Öztürk"},
        // DER sorts the members of a set, so the certificate holds the shorter CN first.
        {"multi-valued RDN",
         {{"C", kPrintable, "TR"},
          {"serialNumber", kPrintable, "TCKN10000000146"},
          {"CN", kUtf8, "Ayşe Kaya", true},
          {"O", kUtf8, "Örnek A.Ş."}},
         "C=TR, CN=Ayşe Kaya + serialNumber=TCKN10000000146, O=Örnek A.Ş."},
        {"BMPString with Turkish letters",
         {{"organizationIdentifier", kPrintable, "NTRTR-0123456789"},
          {"CN", V_ASN1_BMPSTRING, utf16be(u"Şirket Mühürü İğdır")}},
         "organizationIdentifier=NTRTR-0123456789, CN=Şirket Mühürü İğdır"},
        {"UniversalString",
         {{"OU", V_ASN1_UNIVERSALSTRING, ucs4be(U"Bilgi İşlem")}},
         "OU=Bilgi İşlem"},
        {"names OpenSSL abbreviates differently",
         {{"GN", kUtf8, "Ali"},
          {"SN", kUtf8, "Yılmaz"},
          {"title", kUtf8, "Müdür"},
          {"emailAddress", V_ASN1_IA5STRING, "ali@example.com.tr"},
          {"DC", V_ASN1_IA5STRING, "tr"},
          {"L", V_ASN1_T61STRING, "Ankara"},
          {"ST", kUtf8, "Çankaya"},
          {"OU", kUtf8, "Arge"}},
         "givenName=Ali, surname=Yılmaz, title=Müdür, emailAddress=ali@example.com.tr, DC=tr, "
         "L=Ankara, ST=Çankaya, OU=Arge"},
        {"attribute type without a short name",
         {{"1.3.6.1.4.1.99999.7", kUtf8, "değer"}, {"CN", kUtf8, "Kişi"}},
         "1.3.6.1.4.1.99999.7=değer, CN=Kişi"},
        // 0xAB 0xC0 ends in six zero bits: the encoding is 06 AB C0.
        {"non-string values as hexadecimal",
         {{"x500UniqueIdentifier", V_ASN1_BIT_STRING, "\xAB\xC0"},
          {"1.3.6.1.4.1.99999.8", V_ASN1_SEQUENCE, std::string("\x30\x03\x02\x01\x2A", 5)}},
         "2.5.4.45=06ABC0, 1.3.6.1.4.1.99999.8=02012A"},
        {"empty name", {}, ""},
    };
    for (const auto& c : cases) {
        // A fresh plan for each case, so that no setting is carried over from the one before.
        Plan plan;
        plan.subject = c.subject;
        EXPECT_EQ(subject_text(plan), c.expected) << c.what;
    }
}

// One bad value replaces the whole text, including the attributes that could be read. A T61String
// as such is accepted, as "Ankara" in the test above shows; the byte FC in "München" is what
// causes the refusal.
TEST(CertificateName, UndecodableValueMakesTheWholeNameInvalid) {
    // OpenSSL accepts these (it reads the eight-bit types as Latin-1), we do not.
    const std::vector<Attribute> corrupt = {
        {"CN", V_ASN1_IA5STRING, "Ali\xFF"},
        {"L", V_ASN1_T61STRING, "M\xFCnchen"},
        {"O", kPrintable, "Kurum \xC3"},
    };
    for (const auto& attribute : corrupt) {
        Plan plan;
        // The valid C=TR in front shows that no partial name is returned.
        plan.subject = {{"C", kPrintable, "TR"}, attribute};
        EXPECT_EQ(subject_text(plan), "<X509Error: Invalid X.509 name>") << attribute.value;
    }
    // A null name gives the same text as an undecodable one.
    EXPECT_EQ(corvane::name_text(nullptr), "<X509Error: Invalid X.509 name>");
}

// The day is padded with a blank to two places, as in "Mar  7", but the year is not padded, so
// 0950 is written as 950. An unreadable time is quoted in the error text as it was stored.
TEST(ValidityText, WritesMonthPaddedDayTimeYearAndOffset) {
    // A UTCTime has only two year digits: 00 to 49 mean 20xx and 50 to 99 mean 19xx. So "49" gives
    // 2049 and "50" gives 1950, and the year 2050 needs the fifteen-character form.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"260307090500Z", "Mar  7 09:05:00 2026 +00:00"},
        {"491113235959Z", "Nov 13 23:59:59 2049 +00:00"},
        {"500101000000Z", "Jan  1 00:00:00 1950 +00:00"},
        {"20501231235959Z", "Dec 31 23:59:59 2050 +00:00"},
        {"99991231235959Z", "Dec 31 23:59:59 9999 +00:00"},
        {"09500609010203Z", "Jun  9 01:02:03 950 +00:00"},
        {"261399999999Z", "Invalid date: unreadable time \"261399999999Z\""},
        {"2026", "Invalid date: unreadable time \"2026\""},
    };
    for (const auto& [encoded, expected] : cases) {
        const TimeOwner time(ASN1_TIME_new());
        set_time(time.get(), encoded);
        EXPECT_EQ(corvane::validity_text(time.get()), expected) << encoded;
    }
    // A missing time has its own message, distinct from the one for a time that cannot be read.
    EXPECT_EQ(corvane::validity_text(nullptr), "Invalid date: no time value");
}

// The certificates are all signed with the EC test key, so "RSA" and the OID can only come from
// the certificate's own public key and not from its signature algorithm.
TEST(KeyType, NamesRsaAndEcAndGivesTheOidOfOthers) {
    const std::vector<std::pair<const EVP_PKEY*, std::string>> cases = {
        {rsa_key(), "RSA"}, {ec_key(), "EC"}, {ed25519_key(), "UNKNOWN (1.3.101.112)"}};
    for (const auto& [key, expected] : cases) {
        Plan plan;
        plan.key = key;
        const auto certificate = parsed(plan);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(corvane::key_type_text(*certificate), expected);
    }
}

// Either of the two bits is enough, other bits do no harm, and the critical flag makes no
// difference. Two KeyUsage extensions count as unreadable, although each would be enough alone.
TEST(SigningCapability, NeedsDigitalSignatureOrNonRepudiationInAReadableKeyUsage) {
    struct Case {
        const char* what;
        std::vector<KeyUsage> key_usage;
        bool capable;
    };
    // The bytes 05 00 are a NULL where a BIT STRING is expected, and 03 02 07 announces two
    // content bytes but has one. The explicit length 2 is needed because the first literal
    // contains a zero byte.
    const std::vector<Case> cases = {
        {"nonRepudiation only", {{"critical,nonRepudiation"}}, true},
        {"digitalSignature only", {{"digitalSignature"}}, true},
        {"both and more", {{"digitalSignature,nonRepudiation,keyEncipherment"}}, true},
        {"encryption only", {{"keyEncipherment,dataEncipherment"}}, false},
        {"CA bits only", {{"keyCertSign,cRLSign"}}, false},
        {"no KeyUsage", {}, false},
        {"KeyUsage holding NULL", {{std::string("\x05\x00", 2), true}}, false},
        {"KeyUsage cut short", {{std::string("\x03\x02\x07", 3), true}}, false},
        {"two KeyUsage extensions", {{"digitalSignature"}, {"nonRepudiation"}}, false},
    };
    for (const auto& c : cases) {
        Plan plan;
        // An empty list replaces the default nonRepudiation and leaves the certificate without the
        // extension.
        plan.key_usage = c.key_usage;
        const auto certificate = parsed(plan);
        ASSERT_TRUE(certificate) << c.what;
        EXPECT_EQ(corvane::is_signing_capable(*certificate), c.capable) << c.what;
    }
}

// A missing name is nullopt, but a missing number is an empty string. The number is the digits of
// organizationIdentifier if it has any, otherwise those of the first serialNumber:
// "TCKN12345678901" gives "12345678901".
TEST(OwnerFields, ReadCommonNameAndIdentityNumberFromTheSubject) {
    struct Case {
        const char* what;
        std::vector<Attribute> subject;
        std::optional<std::string> common_name;
        std::string id_number;
    };
    // With "YOK" as the first serialNumber the result is empty, although the second one has
    // digits. A BMPString is not read for either field, even though name_text() can decode it. In
    // " \t Ali\x01 Veli\x7F  " the controls go and the ends are trimmed, which leaves "Ali Veli".
    const std::vector<Case> cases = {
        {"TCKN serial number",
         {{"C", kPrintable, "TR"},
          {"serialNumber", kPrintable, "TCKN12345678901"},
          {"CN", kUtf8, "Çağrı Işık Öztürk"}},
         "Çağrı Işık Öztürk",
         "12345678901"},
        {"organizationIdentifier with digits wins",
         {{"serialNumber", kPrintable, "TCKN12345678901"},
          {"organizationIdentifier", kUtf8, "VATTR-1234567890"},
          {"CN", kUtf8, "Kurum"}},
         "Kurum",
         "1234567890"},
        {"organizationIdentifier without digits gives way",
         {{"organizationIdentifier", kUtf8, "VATTR-YOK"},
          {"serialNumber", kPrintable, "TCKN12345678901"},
          {"CN", kUtf8, "Kurum"}},
         "Kurum",
         "12345678901"},
        {"only the first serialNumber counts",
         {{"serialNumber", kPrintable, "YOK"},
          {"serialNumber", kPrintable, "TCKN12345678901"},
          {"CN", V_ASN1_IA5STRING, "Ali"}},
         "Ali",
         ""},
        {"serialNumber of another string type",
         {{"serialNumber", V_ASN1_BMPSTRING, utf16be(u"12345678901")},
          {"CN", V_ASN1_NUMERICSTRING, "42"}},
         "42",
         ""},
        {"CN cleaned like a token text",
         {{"CN", kUtf8, " \t Ali\x01 Veli\x7F  "}, {"CN", kUtf8, "İkinci"}},
         "Ali Veli",
         ""},
        {"CN of controls and blanks only",
         {{"CN", kUtf8, " \x01\x02\t\xC2\x85 "}, {"serialNumber", kPrintable, "TCKN12345678901"}},
         std::nullopt,
         "12345678901"},
        {"BMPString CN", {{"CN", V_ASN1_BMPSTRING, utf16be(u"Şirket")}}, std::nullopt, ""},
        {"no CN", {{"O", kUtf8, "Kurum"}}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        Plan plan;
        plan.subject = c.subject;
        const auto certificate = parsed(plan);
        ASSERT_TRUE(certificate) << c.what;
        EXPECT_EQ(corvane::owner_common_name(*certificate), c.common_name) << c.what;
        EXPECT_EQ(corvane::owner_id_number(*certificate), c.id_number) << c.what;
    }
}

// The value also holds two Arabic-Indic digits, which Unicode counts as digits but which must not
// appear in the result: from "T٣C1K2-N 3٤" only 1, 2 and 3 remain.
TEST(OwnerFields, SubjectDigitsKeepsOnlyAsciiDigitsInOrder) {
    Plan plan;
    plan.subject = {{"serialNumber", kUtf8, "T٣C1K2-N 3٤"}, {"2.5.4.97", kUtf8, "VAT-TR"}};
    const auto certificate = parsed(plan);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(corvane::subject_digits(*certificate, "2.5.4.5"), "123");
    EXPECT_EQ(corvane::subject_digits(*certificate, "2.5.4.97"), std::nullopt);
    EXPECT_EQ(corvane::subject_digits(*certificate, "2.5.4.3"), std::nullopt);
}

// A selection keeps the first usable certificate as a fallback until a signing certificate
// arrives. That one replaces the fallback and is not replaced in turn.
TEST(OwnerSelection, FirstSigningCertificateWinsElseTheFirstFallback) {
    // Without `signs` the certificate has no KeyUsage at all, yet it still has a readable name and
    // number and so can serve as a fallback.
    const auto owner = [](const char* cn, const char* serial, bool signs) {
        Plan plan;
        plan.subject = {{"serialNumber", kPrintable, serial}, {"CN", kUtf8, cn}};
        plan.key_usage =
            signs ? std::vector<KeyUsage>{{"digitalSignature"}} : std::vector<KeyUsage>{};
        return build(plan);
    };
    // The only CN is a BMPString, which owner_common_name() does not read, so this valid
    // certificate cannot name an owner.
    Plan bmp;
    bmp.subject = {{"CN", V_ASN1_BMPSTRING, utf16be(u"Mühür")}};
    const Bytes no_name = build(bmp);
    // Well-formed DER, a SEQUENCE holding the INTEGER 1, but not a certificate.
    const Bytes garbage = bytes("\x30\x03\x02\x01\x01");
    const Bytes first_plain = owner("Birinci", "TCKN11111111111", false);
    const Bytes second_plain = owner("İkinci", "TCKN22222222222", false);
    const Bytes signer = owner("İmzacı", "TCKN33333333333", true);
    const Bytes other_signer = owner("Diğer", "TCKN44444444444", true);

    struct Case {
        const char* what;
        // Points at the DER vectors above, which have to outlive the cases.
        std::vector<const Bytes*> values;
        corvane::TokenOwner expected;
    };
    const std::vector<Case> cases = {
        {"signing certificate after a fallback",
         {&first_plain, &signer},
         {"İmzacı", "33333333333"}},
        {"first of two signing certificates", {&signer, &other_signer}, {"İmzacı", "33333333333"}},
        {"first of two fallbacks", {&first_plain, &second_plain}, {"Birinci", "11111111111"}},
        {"unusable values passed over",
         {&garbage, &no_name, &second_plain},
         {"İkinci", "22222222222"}},
        {"nothing usable", {&garbage, &no_name}, {"", ""}},
        {"no certificate", {}, {"", ""}},
    };
    // The result of offer() is ignored here, so values are still offered after the owner is
    // settled. This is how the second signing certificate is shown to have no effect.
    for (const auto& c : cases) {
        corvane::OwnerSelection selection;
        for (const Bytes* value : c.values) {
            selection.offer(*value);
        }
        EXPECT_EQ(selection.owner(), c.expected) << c.what;
    }

    // Settled owners tell the caller to stop reading values.
    corvane::OwnerSelection selection;
    // A fallback returns false because a signing certificate may still follow. From the first
    // signing certificate on the answer is true.
    EXPECT_FALSE(selection.offer(first_plain));
    EXPECT_TRUE(selection.offer(signer));
    EXPECT_TRUE(selection.offer(other_signer));
    EXPECT_EQ(selection.owner(), (corvane::TokenOwner{"İmzacı", "33333333333"}));
}

TEST(CertificateRecord, DescribesASigningCertificate) {
    Plan plan;
    plan.subject = {{"C", kPrintable, "TR"},
                    {"serialNumber", kPrintable, "TCKN12345678901"},
                    {"CN", kUtf8, "Çağrı Işık Öztürk"}};
    plan.key = rsa_key();
    // Kept in a variable because the record's base64 text is compared with the encoding of these
    // same bytes.
    const Bytes der = build(plan);
    // The label keeps its blanks; only broken UTF-8 is replaced.
    const auto record = corvane::signing_certificate_record("1659286040", bytes(" İmza \xFF"), der);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->slot_id, "1659286040");
    EXPECT_EQ(record->label, " İmza \xEF\xBF\xBD");
    EXPECT_EQ(record->subject, "C=TR, serialNumber=TCKN12345678901, CN=Çağrı Işık Öztürk");
    EXPECT_EQ(record->issuer, "C=TR, CN=Deneme Kök SM");
    EXPECT_EQ(record->not_after, "Mar  7 09:05:00 2026 +00:00");
    EXPECT_EQ(record->key_type, "RSA");
    // The record is made from the slot, the label and the certificate alone, and its mechanism
    // list is left empty.
    EXPECT_TRUE(record->mechanisms.empty());
    // OpenSSL's own encoder as the independent reference.
    std::string expected(4 * ((der.size() + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock writes four characters for every three bytes begun, plus a final zero byte,
    // so 100 bytes need 4 * 34 + 1 = 137. It runs before the resize, which then cuts the string to
    // the returned length and drops that zero byte.
    expected.resize(
        static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                                 der.data(), static_cast<int>(der.size()))));
    EXPECT_EQ(record->base64, expected);
}

// Each value gives an empty result instead of a partly filled record.
TEST(CertificateRecord, SkipsValuesThatAreNotSigningCertificates) {
    Plan plain;
    plain.key_usage = {};
    // Apart from the added byte this is the certificate accepted at the end of the test, so the
    // extra byte alone causes the refusal.
    Bytes trailing = build(Plan{});
    trailing.push_back(0x00);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"no KeyUsage", build(plain)},
        {"a byte after the certificate", trailing},
        {"garbage", bytes("sertifika değil")},
        {"empty", {}},
    };
    for (const auto& [what, value] : cases) {
        EXPECT_FALSE(corvane::signing_certificate_record("1", {}, value)) << what;
    }
    // The counterpart to the cases above: an empty label does not prevent a record.
    EXPECT_TRUE(corvane::signing_certificate_record("1", {}, build(Plan{})));
}

// Control characters are dropped wherever they stand, but blanks only at the ends. A no-break
// space therefore stays inside "Kart X" and goes at the start of the next case. Each of the broken
// bytes FF and C3 becomes one U+FFFD.
TEST(CleanText, DropsControlsAndTrimsTokenFields) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SoftHSM project                 ", "SoftHSM project"},
        {std::string("Kart\0\0\0\0", 8), "Kart"},
        {std::string("  E-\0imza\x1F Kart\x7F  ", 19), "E-imza Kart"},
        {"\xC2\x80"
         "Kart\xC2\x9F\xC2\xA0"
         "X",
         "Kart\xC2\xA0X"},  // C1 controls go, NBSP stays
        {"\xC2\xA0\xE3\x80\x80 Akıllı Kart \xE2\x80\x89", "Akıllı Kart"},  // Unicode blanks trimmed
        {"Kart\xFF\xC3", "Kart\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\t\r\n ", ""},
    };
    for (const auto& [field, expected] : cases) {
        // PrintToString escapes the control bytes, so a failure message shows which field was
        // meant.
        EXPECT_EQ(corvane::clean_text(bytes(field)), expected) << testing::PrintToString(field);
    }
}

// The lookup is by exact code: 0x1046 lies between two named codes and is still written as a
// number. Unknown codes get upper-case hex digits without padding, so 2 is "0x2".
TEST(MechanismName, NamesTheKnownCodesAndWritesOthersInHex) {
    const std::vector<std::pair<unsigned long, std::string>> cases = {
        {0x0000, "CKM_RSA_PKCS_KEY_PAIR_GEN"},
        {0x0001, "CKM_RSA_PKCS"},
        {0x0003, "CKM_RSA_X_509"},
        {0x0006, "CKM_SHA1_RSA_PKCS"},
        {0x0009, "CKM_RSA_PKCS_OAEP"},
        {0x000D, "CKM_RSA_PKCS_PSS"},
        {0x000E, "CKM_SHA1_RSA_PKCS_PSS"},
        {0x0040, "CKM_SHA256_RSA_PKCS"},
        {0x0041, "CKM_SHA384_RSA_PKCS"},
        {0x0042, "CKM_SHA512_RSA_PKCS"},
        {0x0043, "CKM_SHA256_RSA_PKCS_PSS"},
        {0x0250, "CKM_SHA256"},
        {0x0255, "CKM_SHA224"},
        {0x0260, "CKM_SHA384"},
        {0x0270, "CKM_SHA512"},
        {0x02B0, "CKM_SHA3_256"},
        {0x02B5, "CKM_SHA3_224"},
        {0x02C0, "CKM_SHA3_384"},
        {0x02D0, "CKM_SHA3_512"},
        {0x1040, "CKM_ECDSA_KEY_PAIR_GEN"},
        {0x1041, "CKM_ECDSA"},
        {0x1043, "CKM_ECDSA_SHA224"},
        {0x1044, "CKM_ECDSA_SHA256"},
        {0x1045, "CKM_ECDSA_SHA384"},
        {0x1047, "CKM_ECDSA_SHA3_224"},
        {0x1048, "CKM_ECDSA_SHA3_256"},
        {0x1049, "CKM_ECDSA_SHA3_384"},
        {0x104A, "CKM_ECDSA_SHA3_512"},
        {0x1054, "CKM_RSA_AES_KEY_WRAP"},
        {0x1080, "CKM_AES_KEY_GEN"},
        {0x1081, "CKM_AES_ECB"},
        {0x1082, "CKM_AES_CBC"},
        {0x1085, "CKM_AES_CBC_PAD"},
        {0x1086, "CKM_AES_CTR"},
        {0x1087, "CKM_AES_GCM"},
        {0x2109, "CKM_AES_KEY_WRAP"},
        {0x210A, "CKM_AES_KEY_WRAP_PAD"},
        // Not in the table: vendor-defined, and standard codes the window does not name.
        {0x80000001, "0x80000001"},
        {0x220, "0x220"},
        {0x1046, "0x1046"},
        {0x2, "0x2"},
        {0xFFFFFFFFFFFFFFFF, "0xFFFFFFFFFFFFFFFF"},
    };
    for (const auto& [code, name] : cases) {
        // A failure prints the code in decimal, so 0x1040 appears as 4160.
        EXPECT_EQ(corvane::mechanism_name(code), name) << code;
    }
}

}  // namespace
