// Journal lines are read by a small strict reader; it must accept exactly the JSON objects that
// a standard reader (nlohmann-json) accepts, and read the same values from them.
#include "diagnostics/MossGridJournalLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

namespace mossgrid {
namespace {

using nlohmann::json;

void expectSameReading(const std::string& line) {
    const auto parsed = MossGridJournalLine::parse(line);
    const json reference = json::parse(line, nullptr, false);
    ASSERT_EQ(parsed.has_value(), reference.is_object()) << line;
    if (!parsed) return;
    for (const auto& [key, expected] : reference.items()) {
        const auto* value = parsed->find(key);
        ASSERT_NE(value, nullptr) << key << " in " << line;
        switch (value->kind) {
        case MossGridJournalValue::Kind::text:
            ASSERT_EQ(expected, value->text) << line;
            break;
        case MossGridJournalValue::Kind::number:
            ASSERT_TRUE(expected.is_number()) << line;
            ASSERT_EQ(expected.get<double>(), value->number) << line;
            break;
        case MossGridJournalValue::Kind::boolean:
            ASSERT_EQ(expected, value->boolean) << line;
            break;
        case MossGridJournalValue::Kind::null:
            ASSERT_TRUE(expected.is_null()) << line;
            break;
        case MossGridJournalValue::Kind::nested:
            ASSERT_EQ(expected, json::parse(value->text)) << line;
            break;
        }
    }
}

TEST(MossGridJournalLine, ReadsWhatAStandardReaderReads) {
    const char* lines[] = {
        R"j({})j",
        R"j( {"a":"b"} )j",
        "{\"a\":\"b\"}\r\n",
        R"j({"timestamp":"2025-03-14T08:05:07.123Z","status":404,"online":true,"x":null})j",
        R"j({"s":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})j",
        R"j({"n":[1,-2.5e+3,{"k":[true,false,null]},"\u0041"],"o":{}})j",
        R"j({"a":1,"a":2})j",
        R"j({"big":123456789012345678901234567890,"tiny":-0,"exp":1E-7,"zero":0.0})j",
        R"j({"a":"b",})j",
        R"j({"a" "b"})j",
        R"j({"a":01})j",
        R"j({"a":1.})j",
        R"j({"a":.5})j",
        R"j({"a":-})j",
        R"j({"a":+1})j",
        R"j({"a":1e})j",
        R"j({"a":tru})j",
        R"j({"a":"\x"})j",
        R"j({"a":"\u12"})j",
        R"j({"a":"\ud800"})j",
        R"j({"a":"\udc00x"})j",
        "{\"a\":\"tab\there\"}",
        R"j({"a":"b"}x)j",
        R"j({"a":"b"}{})j",
        R"j([{"a":1}])j",
        R"j("text")j",
        R"j(42)j",
        "",
        "{\"a\":\"\xff\"}",
        "{\"a\":\"\xc3\xa9\"}",
        R"j({'a':1})j",
        R"j({"a":[1,]})j",
        R"j({"a":[,1]})j",
        R"j({"a":{"b":1,}})j",
    };
    for (const char* line : lines)
        expectSameReading(line);
}

TEST(MossGridJournalLine, ReadsWhatAStandardReaderReadsOnDamagedLines) {
    const std::string valid[] = {
        R"j({"appVersion":"1.1.3 (418)","kind":"navigation-http","level":"error","message":"HTTP 404 \u00e9","status":404,"timestamp":"2025-03-14T08:05:07.123Z"})j",
        R"j({"a":[1,{"b":[true,null,-0.5e-3]}],"c":"\"\\\/","d":{"e":"f"}})j",
    };
    const std::string alphabet = "{}[]\":,\\/ -+.eE0123456789truefalsnu\t\nabc\xc3\xa9\xff";
    std::mt19937 random(31);
    std::uniform_int_distribution<size_t> pickUnit(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> edits(1, 4), operation(0, 2);
    for (int sample = 0; sample < 20000; ++sample) {
        std::string line = valid[sample % 2];
        for (int edit = edits(random); edit > 0; --edit) {
            std::uniform_int_distribution<size_t> position(0, line.size());
            const size_t at = position(random);
            switch (operation(random)) {
            case 0:
                line.insert(at, 1, alphabet[pickUnit(random)]);
                break;
            case 1:
                if (at < line.size()) line.erase(at, 1);
                break;
            default:
                if (at < line.size()) line[at] = alphabet[pickUnit(random)];
            }
        }
        expectSameReading(line);
        if (HasFatalFailure()) return;
    }
}

TEST(MossGridJournalLine, RefusesNestingBeyondAnyEvent) {
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(MossGridJournalLine::parse(deep));
    const std::string shallow = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(MossGridJournalLine::parse(shallow));
}

} // namespace
} // namespace mossgrid
