// The session, object search and attribute read that the scan, the signing
// and the probe share, against the fake module.

#include <gtest/gtest.h>

#include <malloc.h>

#include "core/pkcs11/module.hpp"
#include "core/pkcs11/session.hpp"
#include "core/pkcs11/slots.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using fake_pkcs11::Bytes;

// While it lives, glibc fills each allocation with 0x5a before handing it
// out.
struct FilledAllocations {
    FilledAllocations() { ::mallopt(M_PERTURB, 0xa5); }
    ~FilledAllocations() { ::mallopt(M_PERTURB, 0); }
    FilledAllocations(const FilledAllocations&) = delete;
    FilledAllocations& operator=(const FilledAllocations&) = delete;
};

class SessionFake : public ::testing::Test {
  protected:
    fake_pkcs11::FakeModule fake{TAVRIK_FAKE_PKCS11_MODULE};

    SharedModule load() {
        auto module = load_module_context(fake.path());
        if (!module)
            throw std::runtime_error(fmt_agent_error(module.error()));
        return *module;
    }
    // CKA_VALUE, CKA_ID and CKA_LABEL of `object`, the one object of a new
    // token, as read_attributes reads them.
    std::vector<AttributeValue> read_certificate_attributes(fake_pkcs11::Object object) {
        fake.add_token(1).objects.push_back(std::move(object));
        auto module = load();
        auto session = Session::open(module, 1);
        if (!session)
            throw std::runtime_error("no session");
        const CK_ATTRIBUTE_TYPE types[] = {CKA_VALUE, CKA_ID, CKA_LABEL};
        auto values = read_attributes(*session, fake_pkcs11::object_handle(0, 0), types);
        if (!values)
            throw std::runtime_error(fmt_agent_error(map_pkcs11_error(values.error())));
        return std::move(*values);
    }
    fake_pkcs11::Token& token_with_certificates(std::size_t count) {
        auto& token = fake.add_token(1);
        for (std::size_t i = 0; i < count; ++i)
            token.objects.push_back(fake_pkcs11::certificate_object({0x30, 0x00}, {}, "c"));
        return token;
    }
};

TEST_F(SessionFake, SearchFetchesTenHandlesAtATimeUntilABatchIsShort) {
    struct Case {
        std::size_t objects;
        std::size_t find_calls;
    };
    for (Case c : {Case{0, 1}, Case{9, 1}, Case{10, 2}, Case{11, 2}, Case{25, 3}}) {
        SCOPED_TRACE(c.objects);
        fake.state() = {};
        token_with_certificates(c.objects);
        auto module = load();
        auto session = Session::open(module, 1);
        ASSERT_TRUE(session);
        auto handles = find_objects(*session, x509_certificate_template());
        ASSERT_TRUE(handles);
        EXPECT_EQ(handles->size(), c.objects);
        EXPECT_EQ(fake.record().count("C_FindObjects"), c.find_calls);
        EXPECT_EQ(fake.record().count("C_FindObjectsFinal"), 1u);
    }
}

TEST_F(SessionFake, FailedBatchStillEndsTheSearchAndFailedInitDoesNot) {
    token_with_certificates(15);
    auto module = load();
    auto session = Session::open(module, 1);
    ASSERT_TRUE(session);

    fake.force("C_FindObjects", CKR_DEVICE_ERROR, 1);
    auto failed = find_objects(*session, x509_certificate_template());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().function, "C_FindObjects");
    EXPECT_EQ(failed.error().rv, CKR_DEVICE_ERROR);
    EXPECT_EQ(fake.record().count("C_FindObjectsFinal"), 1u);

    fake.force("C_FindObjectsInit", CKR_GENERAL_ERROR);
    EXPECT_FALSE(find_objects(*session, x509_certificate_template()));
    EXPECT_EQ(fake.record().count("C_FindObjectsFinal"), 1u);
}

TEST_F(SessionFake, SearchThatNeverEndsFailsOnceItHoldsTheMostHandles) {
    token_with_certificates(10).endless_search = true;
    auto module = load();
    auto session = Session::open(module, 1);
    ASSERT_TRUE(session);
    auto failed = find_objects(*session, x509_certificate_template());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().function, "C_FindObjects");
    EXPECT_EQ(failed.error().rv, CKR_FUNCTION_FAILED);
    EXPECT_EQ(fake.record().count("C_FindObjects"),
              (kMaxFoundHandles + kFindObjectsBatch - 1) / kFindObjectsBatch);
    EXPECT_EQ(fake.record().count("C_FindObjectsFinal"), 1u);
}

TEST_F(SessionFake, AttributeReadMarksWhatTheTokenWithholdsAsAbsent) {
    auto& token = fake.add_token(1);
    auto object = fake_pkcs11::certificate_object({0x30, 0x00}, {}, "rotulo");
    object.attributes[CKA_ID] = {};  // present but empty
    object.sensitive.insert(CKA_VALUE);
    token.objects.push_back(object);
    auto module = load();
    auto session = Session::open(module, 1);
    ASSERT_TRUE(session);
    const CK_ATTRIBUTE_TYPE types[] = {CKA_VALUE, CKA_ID, CKA_LABEL, CKA_MODULUS};
    auto values = read_attributes(*session, fake_pkcs11::object_handle(0, 0), types);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 4u);
    EXPECT_FALSE((*values)[0]);
    EXPECT_EQ((*values)[1], Bytes{});
    EXPECT_EQ((*values)[2], fake_pkcs11::text_bytes("rotulo"));
    EXPECT_FALSE((*values)[3]);
    EXPECT_EQ(fake.record().count("C_GetAttributeValue"), 2u);

    fake.force("C_GetAttributeValue", CKR_DEVICE_ERROR);
    auto failed = read_attributes(*session, fake_pkcs11::object_handle(0, 0), types);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().function, "C_GetAttributeValue");
}

// A faulty driver's length is no reason to set aside more memory than any
// value needs: the value cannot be read, as if the driver had withheld it.
TEST_F(SessionFake, AttributeLengthBeyondAnyValueIsAbsent) {
    auto object = fake_pkcs11::certificate_object({0x30, 0x00}, {0x01}, "rotulo");
    object.announced_lengths[CKA_VALUE] = CK_ULONG(1) << 40;
    object.announced_lengths[CKA_ID] = kMaxModuleBufferBytes + 1;
    object.announced_lengths[CKA_LABEL] = kMaxModuleBufferBytes;
    const auto values = read_certificate_attributes(object);
    EXPECT_FALSE(values[0]);
    EXPECT_FALSE(values[1]);
    EXPECT_EQ(values[2], fake_pkcs11::text_bytes("rotulo"));
}

// Lengths a driver announces but does not fill take no memory beyond the
// bytes it returned: a slot's reads would otherwise hold the announced
// capacity of every value at once.
TEST_F(SessionFake, AttributeValuesKeepOnlyTheBytesReturned) {
    auto object = fake_pkcs11::certificate_object({0x30, 0x00}, {0x01}, "rotulo");
    for (CK_ATTRIBUTE_TYPE type : {CKA_VALUE, CKA_ID, CKA_LABEL})
        object.announced_lengths[type] = kMaxModuleBufferBytes;
    const auto values = read_certificate_attributes(object);
    EXPECT_EQ(values[0], (Bytes{0x30, 0x00}));
    EXPECT_EQ(values[1], Bytes{0x01});
    EXPECT_EQ(values[2], fake_pkcs11::text_bytes("rotulo"));
    for (const auto& value : values) EXPECT_LE(value->capacity(), 64u);
}

// Bytes a module reports as read but never wrote are zeros, not what the
// heap held before: glibc is asked to fill every fresh allocation meanwhile,
// as AddressSanitizer does of itself, so that stale bytes would show.
TEST_F(SessionFake, AttributeBytesTheModuleNeverWroteReadAsZeros) {
    auto object = fake_pkcs11::certificate_object({0x30, 0x00}, {0x01, 0x02}, "rotulo");
    object.unwritten = {CKA_VALUE, CKA_ID, CKA_LABEL};
    const auto values = [&] {
        FilledAllocations filled;
        return read_certificate_attributes(object);
    }();
    EXPECT_EQ(values[0], Bytes(2, 0));
    EXPECT_EQ(values[1], Bytes(2, 0));
    EXPECT_EQ(values[2], Bytes(6, 0));
}

// A driver that repeats handles within a search, or claims more handles than
// the room it was given.
TEST_F(SessionFake, RepeatedHandlesAreFoundOnceInTheirFirstOrder) {
    token_with_certificates(12).handle_repeats = 3;
    auto module = load();
    auto session = Session::open(module, 1);
    ASSERT_TRUE(session);
    auto handles = find_objects(*session, x509_certificate_template());
    ASSERT_TRUE(handles);
    std::vector<CK_OBJECT_HANDLE> expected;
    for (std::size_t i = 0; i < 12; ++i) expected.push_back(fake_pkcs11::object_handle(0, i));
    EXPECT_EQ(*handles, expected);
}

TEST_F(SessionFake, CountAboveTheRoomGivenIsTheModulesFault) {
    token_with_certificates(25).extra_found_count = 2;
    auto module = load();
    auto session = Session::open(module, 1);
    ASSERT_TRUE(session);
    auto failed = find_objects(*session, x509_certificate_template());
    ASSERT_FALSE(failed);
    EXPECT_EQ(fmt_agent_error(map_pkcs11_error(failed.error())),
              "erro PKCS#11 em FindObjects: Module fault: 12 handles returned where at most 10 "
              "were asked for");
    EXPECT_EQ(fake.record().count("C_FindObjects"), 1u);
    EXPECT_EQ(fake.record().count("C_FindObjectsFinal"), 1u);
}

TEST_F(SessionFake, FailedCloseIsTriedOnceMoreOnRelease) {
    fake.add_token(1);
    auto module = load();
    {
        auto session = Session::open(module, 1);
        ASSERT_TRUE(session);
        fake.force("C_CloseSession", CKR_GENERAL_ERROR);
        EXPECT_FALSE(session->close());
    }
    EXPECT_EQ(fake.record().count("C_CloseSession"), 2u);
}

TEST_F(SessionFake, SlotListingKeepsInitialisedTokensInModuleOrder) {
    fake.add_token(7);
    fake.add_token(3).flags = 0;
    fake.add_token(5);
    fake.config().slots.push_back(fake_pkcs11::Slot{9, std::nullopt, std::nullopt});
    auto module = load();
    auto slots = slots_with_token(*module);
    ASSERT_TRUE(slots);
    EXPECT_EQ(*slots, (std::vector<CK_SLOT_ID>{7, 5}));
}

// A slot count beyond any machine's, or a "buffer too small" for a count the
// buffer holds, ends the listing with that answer instead of asking for ever.
TEST_F(SessionFake, SlotCountNoBufferCanMeetFailsTheListing) {
    for (bool endless : {false, true}) {
        SCOPED_TRACE(endless);
        fake.state() = {};
        fake.add_token(7);
        auto module = load();
        if (endless)
            fake.force("C_GetSlotList", CKR_BUFFER_TOO_SMALL, 1);
        else
            fake.config().announced_slot_count = CK_ULONG(1) << 40;
        auto slots = slots_with_token(*module);
        ASSERT_FALSE(slots);
        EXPECT_EQ(slots.error().function, "C_GetSlotList");
        EXPECT_EQ(slots.error().rv, CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(fake.record().count("C_GetSlotList"), 2u);
    }
}

// A list that grows on every call is asked again a few times, then fails as
// one that cannot fit; one that settles is listed.
TEST_F(SessionFake, SlotListGrowingOnEveryCallFailsAfterAFewRetries) {
    for (std::size_t growth : {std::size_t{3}, std::size_t{1} << 30}) {
        SCOPED_TRACE(growth);
        fake.state() = {};
        fake.add_token(7);
        fake.add_token(8);
        fake.config().slot_list_growth = growth;
        auto module = load();
        auto slots = slots_with_token(*module);
        if (growth == 3) {
            ASSERT_TRUE(slots);
            EXPECT_EQ(*slots, (std::vector<CK_SLOT_ID>{7, 8}));
            EXPECT_EQ(fake.record().count("C_GetSlotList"), 4u);
            continue;
        }
        ASSERT_FALSE(slots);
        EXPECT_EQ(slots.error().function, "C_GetSlotList");
        EXPECT_EQ(slots.error().rv, CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(fake.record().count("C_GetSlotList"), 5u);  // the count, then four tries
    }
}

TEST_F(SessionFake, UnreadableTokenClockFailsTheTokenInformation) {
    auto& token = fake.add_token(1);
    token.flags |= CKF_CLOCK_ON_TOKEN;
    token.utc_time = "2026121520AB0000";
    auto module = load();
    auto info = read_token_info(*module, 1);
    ASSERT_FALSE(info);
    EXPECT_EQ(describe_pkcs11_failure(info.error()),
              "Error parsing string as integer (invalid digit found in string)");
    token.utc_time = "2026121520090800";
    EXPECT_TRUE(read_token_info(*module, 1));
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
