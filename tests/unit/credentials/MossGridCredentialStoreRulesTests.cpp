/*
 * Table-driven tests of the rules MossGridCredentialStore applies to accounts. One suite offers
 * accounts to save. A rejected account must fail as invalid before the secret item store is called
 * at all, and an accepted one must load back unchanged. Other suites plant raw item data and check
 * what accounts() and load(nullopt) return under the layout, list and size rules, and that reading
 * never rewrites the item. A last test checks the text helpers that count UTF-16 units and detect
 * whitespace.
 */
#include "MossGridCredentialStoreFixture.h"

#include "credentials/MossGridCredentialText.h"

namespace mossgrid {
namespace {

using namespace testing_support;

// One such character adds two UTF-16 units. For example, 254 "a" plus one gives exactly 256 units,
// and 255 "a" plus one gives 257.
const std::string outsideBMP = "\U0001F600"; // two UTF-16 units, four UTF-8 bytes

// Accounts offered to save: the rules are checked before the secret store is touched.
struct AccountRow {
    const char* name;
    std::string username;
    std::string password;
    bool accepted;
};

// Only the row name is printed, so failure messages do not dump passwords of thousands of
// characters.
void PrintTo(const AccountRow& row, std::ostream* out) { *out << row.name; }

class CredentialStoreAccountRules : public CredentialStoreTest, public ::testing::WithParamInterface<AccountRow> {};

// Accepted rows are loaded back by their username, and the result must be the same pair,
// unchanged.
TEST_P(CredentialStoreAccountRules, DecideWhatSaveAccepts) {
    const auto& row = GetParam();
    const auto saved = store.save({row.username, row.password});
    if (!row.accepted) {
        EXPECT_EQ(failureOf(saved), Failure::invalid);
        EXPECT_EQ(items->totalCallCount(), 0u) << "the secret store was touched";
        return;
    }
    ASSERT_TRUE(saved.ok());
    const auto loaded = store.load(row.username);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value(), std::optional(MossGridSavedCredentials{row.username, row.password}));
}

// Username and password must both be non-empty valid UTF-8. The username may not start or end with
// whitespace or a line break, including Unicode ones, but the password may. Limits are 256 UTF-16
// units for the username and 4096 for the password, counted in units rather than bytes or
// characters: 256 "é" is 512 bytes and passes, while 129 characters outside the BMP is 258 units
// and fails.
INSTANTIATE_TEST_SUITE_P(
    Save, CredentialStoreAccountRules,
    ::testing::Values(
        AccountRow{"Plain", "anne@example.fr", "secret", true}, AccountRow{"SpaceInside", "anne marie", "secret", true},
        AccountRow{"PasswordOfSpacesOnly", "anne", "   ", true},
        AccountRow{"PasswordWithLineBreaks", "anne", "\nsecret\n", true},
        AccountRow{"EmptyUsername", "", "secret", false}, AccountRow{"EmptyPassword", "anne", "", false},
        AccountRow{"LeadingSpace", " anne", "secret", false}, AccountRow{"TrailingSpace", "anne ", "secret", false},
        AccountRow{"TrailingLineFeed", "anne\n", "secret", false}, AccountRow{"LeadingTab", "\tanne", "secret", false},
        AccountRow{"TrailingCarriageReturn", "anne\r", "secret", false},
        AccountRow{"TrailingNextLine", "anne\u0085", "secret", false},
        AccountRow{"TrailingNoBreakSpace", "anne\u00a0", "secret", false},
        AccountRow{"LeadingIdeographicSpace", "\u3000anne", "secret", false},
        AccountRow{"TrailingLineSeparator", "anne\u2028", "secret", false},
        AccountRow{"TrailingParagraphSeparator", "anne\u2029", "secret", false},
        // Format characters are not whitespace.
        AccountRow{"TrailingZeroWidthSpace", "anne\u200b", "secret", true},
        AccountRow{"Username256Units", repeated("a", 254) + outsideBMP, "secret", true},
        AccountRow{"Username257Units", repeated("a", 255) + outsideBMP, "secret", false},
        AccountRow{"Username256UnitsOf512Bytes", repeated("\u00e9", 256), "secret", true},
        AccountRow{"Username128CharactersOutsideTheBMP", repeated(outsideBMP, 128), "secret", true},
        AccountRow{"Username129CharactersOutsideTheBMP", repeated(outsideBMP, 129), "secret", false},
        AccountRow{"Password4096Units", "anne", repeated("x", 4094) + outsideBMP, true},
        AccountRow{"Password4097Units", "anne", repeated("x", 4095) + outsideBMP, false},
        AccountRow{"Password4096UnitsOf8192Bytes", "anne", repeated("\u00e9", 4096), true},
        AccountRow{"UsernameNotUTF8", "anne\xff", "secret", false},
        AccountRow{"PasswordNotUTF8", "anne", "\xc3", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Data found in the item, and what reading it gives: accounts, or a failure.
struct StoredDataRow {
    const char* name;
    std::string data;
    Failure failure;
    // Used only when failure is none; rows that fail leave it empty.
    Accounts accounts;
};

void PrintTo(const StoredDataRow& row, std::ostream* out) { *out << row.name; }

class CredentialStoreStoredData : public CredentialStoreTest, public ::testing::WithParamInterface<StoredDataRow> {};

// load(nullopt) must fail in the same way as accounts(), or return the first account, or nothing
// for an empty list. Afterwards the item must hold exactly the planted data and no write call may
// have happened, so bad data is reported but never repaired or removed.
TEST_P(CredentialStoreStoredData, ReadsAsItsLayoutAllowsAndIsNeverRepaired) {
    const auto& row = GetParam();
    putData(row.data);

    const auto accounts = store.accounts();
    EXPECT_EQ(failureOf(accounts), row.failure);
    if (accounts.ok()) {
        EXPECT_EQ(accounts.value(), row.accounts);
    }
    const auto latest = store.load(std::nullopt);
    EXPECT_EQ(failureOf(latest), row.failure);
    if (latest.ok()) {
        EXPECT_EQ(latest.value(), row.accounts.empty() ? std::nullopt : std::optional(row.accounts.front()));
    }
    EXPECT_EQ(storedData(), std::optional(row.data));
    EXPECT_EQ(writeCalls(), 0u);
}

const Accounts twoAccounts{{"anne@example.fr", "one"}, {"bruno@example.fr", "two"}};

// A collection is read whatever its member order, spacing or unknown members, and a lone object
// with a username and password is read as one account. The schema must be the integer 2: other
// integers are invalid, while text or a fraction is a type mismatch. An object with schema or
// accounts is read as a collection even when it also has a username and password, so a missing
// partner member is keyNotFound.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CredentialStoreStoredData,
    ::testing::Values(
        StoredDataRow{"Collection", collectionJson(twoAccounts).dump(), Failure::none, twoAccounts},
        StoredDataRow{"CollectionWithOtherOrderSpacingAndUnknownMembers",
                      R"( { "accounts" : [ {"password":"one","note":1,"username":"anne@example.fr"},
                            {"username":"bruno@example.fr","password":"two"} ], "version": "x", "schema" : 2 } )",
                      Failure::none, twoAccounts},
        StoredDataRow{"EmptyCollection", R"({"schema":2,"accounts":[]})", Failure::none, {}},
        StoredDataRow{"SingleAccount",
                      R"({"username":"anne@example.fr","password":"one","extra":true})",
                      Failure::none,
                      {{"anne@example.fr", "one"}}},
        StoredDataRow{"Schema3", collectionJson(twoAccounts, 3).dump(), Failure::invalid, {}},
        StoredDataRow{"Schema1", collectionJson(twoAccounts, 1).dump(), Failure::invalid, {}},
        StoredDataRow{"SchemaAsText", collectionJson(twoAccounts, "2").dump(), Failure::jsonTypeMismatch, {}},
        StoredDataRow{"SchemaWithFraction", collectionJson(twoAccounts, 2.5).dump(), Failure::jsonTypeMismatch, {}},
        StoredDataRow{
            "AccountsWithoutSchema", R"({"accounts":[],"username":"a","password":"b"})", Failure::jsonKeyNotFound, {}},
        StoredDataRow{
            "SchemaWithoutAccounts", R"({"schema":2,"username":"a","password":"b"})", Failure::jsonKeyNotFound, {}},
        StoredDataRow{"AccountsNotAnArray", R"({"schema":2,"accounts":{}})", Failure::jsonTypeMismatch, {}},
        StoredDataRow{
            "AccountWithoutPassword", R"({"schema":2,"accounts":[{"username":"a"}]})", Failure::jsonKeyNotFound, {}},
        StoredDataRow{"AccountNotAnObject", R"({"schema":2,"accounts":["a"]})", Failure::jsonTypeMismatch, {}},
        StoredDataRow{"UsernameNotText",
                      R"({"schema":2,"accounts":[{"username":7,"password":"b"}]})",
                      Failure::jsonTypeMismatch,
                      {}},
        StoredDataRow{"PasswordNull", R"({"username":"a","password":null})", Failure::jsonTypeMismatch, {}},
        StoredDataRow{"SingleAccountWithoutPassword", R"({"username":"a"})", Failure::jsonKeyNotFound, {}},
        StoredDataRow{"EmptyObject", "{}", Failure::jsonKeyNotFound, {}},
        StoredDataRow{"TopLevelArray", collectionJson(twoAccounts)["accounts"].dump(), Failure::invalid, {}},
        StoredDataRow{"TopLevelText", R"("anne")", Failure::invalid, {}},
        StoredDataRow{"NotJSON", "anne:one", Failure::jsonDataCorrupted, {}},
        StoredDataRow{"TruncatedJSON", R"({"schema":2,"accounts":[)", Failure::jsonDataCorrupted, {}},
        StoredDataRow{"Empty", "", Failure::jsonDataCorrupted, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// At most 50 accounts are allowed. Usernames must differ after canonical equivalence, so a
// precomposed "é" and "e" followed by a combining accent clash, but names that differ only in case
// are both kept. Stored accounts must also meet the saving rules on emptiness, edge whitespace and
// length, and any breach makes the whole list invalid.
INSTANTIATE_TEST_SUITE_P(
    ListRules, CredentialStoreStoredData,
    ::testing::Values(
        StoredDataRow{"FiftyAccounts", collectionJson(numberedAccounts(50)).dump(), Failure::none,
                      numberedAccounts(50)},
        StoredDataRow{"FiftyOneAccounts", collectionJson(numberedAccounts(51)).dump(), Failure::invalid, {}},
        StoredDataRow{"SameUsernameTwice",
                      collectionJson({{"anne", "one"}, {"bruno", "two"}, {"anne", "three"}}).dump(),
                      Failure::invalid,
                      {}},
        StoredDataRow{"CanonicallyEquivalentUsernames",
                      collectionJson({{"Zo\u00e9", "one"}, {"Zoe\u0301", "two"}}).dump(),
                      Failure::invalid,
                      {}},
        StoredDataRow{"UsernamesDifferingInCase",
                      collectionJson({{"Anne", "one"}, {"anne", "two"}}).dump(),
                      Failure::none,
                      {{"Anne", "one"}, {"anne", "two"}}},
        StoredDataRow{"TrailingSpaceInStoredUsername", collectionJson({{"anne ", "one"}}).dump(), Failure::invalid, {}},
        StoredDataRow{
            "LineBreakBeforeStoredSingleUsername", R"({"username":"\nanne","password":"one"})", Failure::invalid, {}},
        StoredDataRow{"EmptyStoredUsername", collectionJson({{"", "one"}}).dump(), Failure::invalid, {}},
        StoredDataRow{"EmptyStoredPassword", collectionJson({{"anne", ""}}).dump(), Failure::invalid, {}},
        StoredDataRow{"StoredUsername256Units",
                      collectionJson({{repeated("a", 254) + outsideBMP, "one"}}).dump(),
                      Failure::none,
                      {{repeated("a", 254) + outsideBMP, "one"}}},
        StoredDataRow{"StoredUsername257Units",
                      collectionJson({{repeated("a", 255) + outsideBMP, "one"}}).dump(),
                      Failure::invalid,
                      {}},
        StoredDataRow{"StoredPassword4097Units",
                      collectionJson({{"anne", repeated("x", 4095) + outsideBMP}}).dump(),
                      Failure::invalid,
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pads a document with trailing whitespace, which JSON allows, up to an exact size.
std::string paddedTo(std::string document, std::size_t size) {
    document.resize(size, ' ');
    // The compact dump of two accounts is far shorter than 1 MiB, so resize only ever appends
    // spaces here.
    return document;
}

// One MiB is 1024 times 1024 bytes.
constexpr std::size_t oneMiB = 1048576;

// The limit applies to the raw item bytes: exactly 1 MiB is read, while one byte more fails as
// unavailable rather than invalid.
INSTANTIATE_TEST_SUITE_P(
    Size, CredentialStoreStoredData,
    ::testing::Values(
        StoredDataRow{"ExactlyOneMiB", paddedTo(collectionJson(twoAccounts).dump(), oneMiB), Failure::none,
                      twoAccounts},
        StoredDataRow{
            "OneByteOverOneMiB", paddedTo(collectionJson(twoAccounts).dump(), oneMiB + 1), Failure::unavailable, {}},
        // Refused before parsing: not JSON, yet not reported as a JSON error.
        StoredDataRow{"OneByteOverOneMiBOfGarbage", std::string(oneMiB + 1, '#'), Failure::unavailable, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// utf16Length counts UTF-16 units, not bytes: "a", "é" and "€" take 6 bytes but 3 units, and a
// character outside the BMP plus "a" takes 5 bytes and 3 units. isTrimmed fails on an em space at
// the end or a vertical tab at the start.
TEST(CredentialText, MeasuresAndTrimsByCharacterNotByte) {
    using namespace MossGridCredentialText;
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("a\u00e9\u20ac"), 3u);
    EXPECT_EQ(utf16Length(outsideBMP + "a"), 3u);
    EXPECT_TRUE(isTrimmed("\u00e9t\u00e9"));
    EXPECT_TRUE(isTrimmed(outsideBMP));
    EXPECT_FALSE(isTrimmed("\u00e9t\u00e9\u2003"));
    EXPECT_FALSE(isTrimmed("\u000b\u00e9t\u00e9"));
    // The whitespace set covers the ASCII tab through carriage return, space, and Unicode spaces
    // and line breaks, including both ends of the U+2000 to U+200A range.
    for (char32_t space : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
                           U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
        EXPECT_TRUE(isWhitespaceOrLineBreak(space)) << static_cast<unsigned>(space);
    // Other control characters, the zero-width space and U+FEFF do not count as whitespace, which
    // is why a username ending in a zero-width space is accepted.
    for (char32_t other : {U'a', U'\u0008', U'\u000e', U'\u001c', U'\u200b', U'\ufeff', U'_'})
        EXPECT_FALSE(isWhitespaceOrLineBreak(other)) << static_cast<unsigned>(other);
}

} // namespace
} // namespace mossgrid
