/*
 * Implements the PIV application behind CardSession. respond checks the class, lets SELECT through
 * at any time, and passes GET DATA, VERIFY and GENERAL AUTHENTICATE to their handlers only while
 * the application is selected. The data objects are built once in the constructor into objects_,
 * keyed by their tag bytes, and each is read back wrapped in tag 53. selected_ and verified_ are
 * dropped by reset and by a SELECT of anything else, while tries_left_ changes only through
 * VERIFY. Values are encoded with tlv and read with find_tlv, which also handles the 81 and 82
 * long length forms.
 */
#include "tools/virtual_piv_card/piv_card.hpp"

#include <openssl/rsa.h>

#include <algorithm>
#include <stdexcept>

namespace virtual_piv_card {

namespace {

constexpr std::uint8_t kSelect = 0xA4;
constexpr std::uint8_t kGetData = 0xCB;
constexpr std::uint8_t kVerify = 0x20;
constexpr std::uint8_t kGeneralAuthenticate = 0x87;

// The PIN reference VERIFY expects in P2, and the algorithm and key references GENERAL
// AUTHENTICATE expects in P1 and P2.
constexpr std::uint8_t kApplicationPin = 0x80;
constexpr std::uint8_t kRsa2048 = 0x07;
constexpr std::uint8_t kAuthenticationKey = 0x9A;
constexpr std::size_t kRsa2048Bytes = 256;

// The PIV application identifier; a SELECT may name it without its version.
const Bytes kPivAid = hex_bytes("A0 00 00 03 08 00 00 10 00 01 00");
// A SELECT naming any prefix of kPivAid that is at least this long selects the application.
const Bytes kTruncatedAid = hex_bytes("A0 00 00 03 08");

// The tags GET DATA asks for; each is also the key of its object in objects_.
const Bytes kChuidTag = hex_bytes("5F C1 02");
const Bytes kAuthenticationCertTag = hex_bytes("5F C1 05");

// The card holder unique identifier: a FASC-N, a GUID, an expiry date and an
// empty issuer signature.
Bytes chuid() {
    Bytes value = tlv({0x30}, hex_bytes("D4 E7 39 DA 73 9C ED 39 CE 73 9D 83 68 58 21 08 42 10 84 "
                                        "21 C8 42 10 C3 EB"));
    // The parts are appended in the order listed; tlv picks each length form, so a part that
    // changes size needs no other edit.
    for (const Bytes& part :
         {tlv({0x34}, hex_bytes("74 61 76 72 69 6B 2D 70 69 76 2D 63 61 72 64 31")),
          tlv({0x35}, Bytes{'2', '0', '3', '0', '1', '2', '3', '1'}), tlv({0x3E}, {}),
          tlv({0xFE}, {})}) {
        value.insert(value.end(), part.begin(), part.end());
    }
    return value;
}

// A certificate object: the DER, uncompressed, and an empty error detection code.
Bytes certificate_object(const Bytes& der) {
    Bytes value = tlv({0x70}, der);
    for (const Bytes& part : {tlv({0x71}, {0x00}), tlv({0xFE}, {})})
        value.insert(value.end(), part.begin(), part.end());
    return value;
}

// The application property template that answers the SELECT.
Bytes property_template() {
    Bytes value = tlv({0x4F}, hex_bytes("00 00 10 00 01 00"));
    for (const Bytes& part :
         {tlv({0x79}, tlv({0x4F}, kTruncatedAid)),
          tlv({0x50}, Bytes{'V', 'i', 'r', 't', 'u', 'a', 'l', ' ', 'P', 'I', 'V'}),
          tlv({0xAC}, hex_bytes("80 01 07 06 01 00"))}) {
        value.insert(value.end(), part.begin(), part.end());
    }
    // The template is wrapped once more in tag 61, and that is the data SELECT returns.
    return tlv({0x61}, value);
}

// The value of the TLV with `tag` among those in `data`, when it is there.
std::optional<Bytes> find_tlv(const Bytes& data, std::uint8_t tag) {
    // Scans only the top level, with one-byte tags, and does not search inside a value; nested
    // tags need a second call, as general_authenticate makes for 7C.
    std::size_t at = 0;
    while (at + 2 <= data.size()) {
        const std::uint8_t found = data[at++];
        std::size_t length = data[at++];
        // 81 and 82 mean the length follows in one or two bytes, so 82 01 00 is 256.
        if (length == 0x81 || length == 0x82) {
            const std::size_t octets = length - 0x80;
            if (at + octets > data.size())
                return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < octets; ++i) length = length << 8 | data[at++];
        } else if (length > 0x80) {
            return std::nullopt;
        }
        // A length that runs past the data ends the search with nothing instead of reading beyond
        // it.
        if (at + length > data.size())
            return std::nullopt;
        if (found == tag)
            return Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return std::nullopt;
}

std::uint16_t retries_status(int tries_left) {
    // The tries left go into the low four bits, capped at 15: two tries gives 63C2, and none gives
    // 6983.
    return tries_left == 0 ? sw::kAuthenticationBlocked
                           : static_cast<std::uint16_t>(0x63C0 | std::min(tries_left, 15));
}

}  // namespace

// Example: a 100-byte value gets the single length byte 64, a 200-byte value 81 C8, and a 300-byte
// value 82 01 2C.
Bytes tlv(const Bytes& tag, const Bytes& value) {
    Bytes out = tag;
    const std::size_t size = value.size();
    if (size < 0x80) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else if (size <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(size)});
    } else if (size <= 0xFFFF) {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(size >> 8),
                               static_cast<std::uint8_t>(size & 0xFF)});
    } else {
        throw std::length_error("TLV value over 65535 bytes");
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

PivApplication::PivApplication(PivSettings settings)
    : settings_(std::move(settings)), tries_left_(settings_.tries) {
    objects_[kChuidTag] = chuid();
    if (settings_.authentication)
        objects_[kAuthenticationCertTag] =
            certificate_object(settings_.authentication->certificate_der);
}

// tries_left_ is left alone, so a power cycle neither restores tries nor unblocks the PIN.
void PivApplication::reset() {
    selected_ = false;
    verified_ = false;
}

Response PivApplication::respond(const Command& command) {
    // Only CLA 00 reaches the handlers; CardSession has already cleared the chaining bit of an
    // assembled chain.
    if (command.cla != 0x00)
        return {{}, sw::kClassNotSupported};
    if (command.ins == kSelect)
        return select(command);
    // Before a SELECT, GET DATA reports a missing object and every other instruction is
    // unsupported.
    if (!selected_)
        return {{}, command.ins == kGetData ? sw::kNotFound : sw::kInstructionNotSupported};
    switch (command.ins) {
        case kGetData:
            return get_data(command);
        case kVerify:
            return verify(command);
        case kGeneralAuthenticate:
            return general_authenticate(command);
        default:
            return {{}, sw::kInstructionNotSupported};
    }
}

Response PivApplication::select(const Command& command) {
    const bool by_name = command.p1 == 0x04;
    // The data must be 5 to 11 bytes long and equal the start of kPivAid: A0 00 00 03 08 alone
    // matches, while a twelve-byte name does not.
    const bool piv = by_name && command.data.size() >= kTruncatedAid.size() &&
                     command.data.size() <= kPivAid.size() &&
                     std::equal(command.data.begin(), command.data.end(), kPivAid.begin());
    if (!piv) {
        // Another application or a file: this card holds neither, and the PIV
        // application is left.
        selected_ = false;
        verified_ = false;
        return {{}, sw::kNotFound};
    }
    // verified_ is kept when the PIV application is selected again.
    selected_ = true;
    return {property_template(), sw::kOk};
}

Response PivApplication::get_data(const Command& command) const {
    if (command.p1 != 0x3F || command.p2 != 0xFF)
        return {{}, sw::kWrongParameters};
    // The 5C value is the object's tag: 5C 03 5F C1 05 asks for the authentication certificate.
    auto tag = find_tlv(command.data, 0x5C);
    if (!tag)
        return {{}, sw::kWrongData};
    auto object = objects_.find(*tag);
    if (object == objects_.end())
        return {{}, sw::kNotFound};
    return {tlv({0x53}, object->second), sw::kOk};
}

Response PivApplication::verify(const Command& command) {
    if (command.p2 != kApplicationPin)
        return {{}, sw::kReferenceNotFound};
    // P1 FF drops the verified state without checking or counting anything.
    if (command.p1 == 0xFF) {
        verified_ = false;
        return {{}, sw::kOk};
    }
    if (command.data.empty())
        return {{}, verified_ ? sw::kOk : retries_status(tries_left_)};
    // A blocked PIN is refused before its length is checked, so no further try is counted.
    if (tries_left_ == 0)
        return {{}, sw::kAuthenticationBlocked};
    // Only an eight-byte padded PIN is compared, and a wrong length costs no try.
    if (command.data.size() != 8)
        return {{}, sw::kWrongLength};
    // The PIN is padded to eight bytes with FF.
    Bytes expected(settings_.pin.begin(), settings_.pin.end());
    // The PIN 123456 is expected as 31 32 33 34 35 36 FF FF.
    expected.resize(8, 0xFF);
    if (command.data == expected) {
        // A right PIN refills the counter to the configured number of tries.
        tries_left_ = settings_.tries;
        verified_ = true;
        return {{}, sw::kOk};
    }
    // The wrong PIN that uses up the counter still reports the count, 63C0;
    // the PIN is blocked for whatever comes after it.
    --tries_left_;
    verified_ = false;
    return {{}, static_cast<std::uint16_t>(0x63C0 | std::min(tries_left_, 15))};
}

Response PivApplication::general_authenticate(const Command& command) const {
    // A card without a key, or a request for another algorithm or slot, gets 6A88 before the PIN
    // state is looked at.
    if (command.p1 != kRsa2048 || command.p2 != kAuthenticationKey || !settings_.authentication)
        return {{}, sw::kReferenceNotFound};
    if (!verified_)
        return {{}, sw::kSecurityNotSatisfied};
    auto dynamic = find_tlv(command.data, 0x7C);
    if (!dynamic)
        return {{}, sw::kWrongData};
    auto challenge = find_tlv(*dynamic, 0x81);
    // Tag 82 must be present, even empty, and the challenge in tag 81 must be exactly 256 bytes.
    if (!challenge || challenge->size() != kRsa2048Bytes || !find_tlv(*dynamic, 0x82))
        return {{}, sw::kWrongData};

    // The raw private-key operation: the block arrives padded already.
    EVP_PKEY* key = settings_.authentication->key.get();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
    Bytes result(kRsa2048Bytes);
    std::size_t length = result.size();
    // RSA_NO_PADDING makes EVP_PKEY_decrypt the bare private-key operation on the block; any
    // failure in OpenSSL, such as a block not below the modulus, is reported as 6A80.
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_decrypt(context.get(), result.data(), &length, challenge->data(),
                         challenge->size()) <= 0) {
        return {{}, sw::kWrongData};
    }
    // length is what OpenSSL wrote into result.
    result.resize(length);
    // For 256 result bytes the reply is 7C 82 01 04, then 82 82 01 00 and the bytes: 264 bytes in
    // all, so CardSession sends it in two parts.
    return {tlv({0x7C}, tlv({0x82}, result)), sw::kOk};
}

}  // namespace virtual_piv_card
