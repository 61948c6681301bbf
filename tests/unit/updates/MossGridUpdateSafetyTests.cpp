/*
 * Tests readPageSafety, which turns a page's answer into a safe flag and a list of work in
 * progress, and postponementAlertText, which appends that list to the standard advice. The table
 * checks that only a JSON boolean true counts as safe and that only a JSON string yields lines. It
 * also checks how those lines are split, trimmed, cleaned of control and format characters,
 * counted and shortened without splitting a character.
 */
#include "updates/MossGridUpdateSafety.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossgrid {
namespace {

// Wraps a JSON value as a successful result, the form in which the page's answer reaches
// readPageSafety.
MossGridResult<nlohmann::json> answer(nlohmann::json value) { return MossGridResult<nlohmann::json>(std::move(value)); }

// Characters of two code points each, which a cut must keep whole.
std::string flags(int count) {
    std::string text;
    // Each pass appends one flag of two code points, so count flags hold 2 × count code points.
    for (int index = 0; index < count; ++index)
        text += "🇫🇷";
    return text;
}

TEST(MossGridUpdateSafetyTest, OnlyABooleanTrueIsSafeAndOnlyTextNamesTheWork) {
    struct Row {
        const char* name;
        MossGridResult<nlohmann::json> answer;
        bool safe;
        std::vector<std::string> inProgress;
    };
    // 200 ASCII letters plus the multibyte "é" exceed the cut length; the expected line keeps 79
    // letters and an ellipsis, so "é" is dropped whole.
    const std::string longName(200, 'a');
    // The text "true" is not safe but becomes one line of work. In the flags row the 100 leading
    // spaces are dropped and the 100 flags are cut after 79 whole flags.
    const std::vector<Row> rows = {
        {"true", answer(true), true, {}},
        {"false", answer(false), false, {}},
        {"an error", MossGridResult<nlohmann::json>(MossGridError{"MossGridWebKit", 1, "Exception", {}}), false, {}},
        {"null", answer(nullptr), false, {}},
        {"one", answer(1), false, {}},
        // An object's conversion to JSON is the page's to choose: it never counts.
        {"an object claiming safety", answer(nlohmann::json{{"safe", true}}), false, {}},
        {"an array of words", answer(nlohmann::json::array({"une requête en cours"})), false, {}},
        {"the text true", answer("true"), false, {"true"}},
        {"one line each",
         answer("une requête en cours\nune fenêtre ouverte dans la page"),
         false,
         {"une requête en cours", "une fenêtre ouverte dans la page"}},
        {"blank lines and spaces dropped",
         answer("\n  une requête   en\tcours  \r\n\n"),
         false,
         {"une requête en cours"}},
        {"control and format characters are spaces",
         answer(std::string("des modifications\x07 dans\u200b« Filtre »")),
         false,
         {"des modifications dans « Filtre »"}},
        {"at most four, then an ellipsis",
         answer("un\ndeux\ntrois\nquatre\ncinq\nsix"),
         false,
         {"un", "deux", "trois", "quatre", "…"}},
        {"long words cut, never inside a character", answer(longName + "é"), false, {std::string(79, 'a') + "…"}},
        {"a long name of flags cut between flags",
         answer(std::string(100, ' ') + flags(100)),
         false,
         {flags(79) + "…"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's answer is read on its own, and SCOPED_TRACE names the row that fails.
        const auto safety = readPageSafety(row.answer);
        EXPECT_EQ(safety.safe, row.safe);
        EXPECT_EQ(safety.inProgress, row.inProgress);
    }
}

TEST(MossGridUpdateSafetyTest, TheAlertAddsWhatIsInProgressToTheAdvice) {
    // With nothing in progress the advice comes back unchanged. Otherwise "En cours : " is
    // appended, followed by the items joined with " ; " and a final period.
    EXPECT_EQ(postponementAlertText({}), updateSafety::alertText);
    EXPECT_EQ(postponementAlertText({"une requête en cours", "une fenêtre ouverte dans la page"}),
              std::string(updateSafety::alertText) +
                  "\n\nEn cours : une requête en cours ; une fenêtre ouverte dans la page.");
}

} // namespace
} // namespace mossgrid
