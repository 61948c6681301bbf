/*
 * Checks MossGridPageScript::call, which reads a script resource from the bundle and builds
 * JavaScript source that calls it. The result is the script text in parentheses followed by the
 * arguments as JSON literals joined with ", ". It gives nothing when the arguments are not a JSON
 * array, when a text is not valid UTF-8, or when the bundle lacks the script. The last test reads
 * the application's real scripts and checks that each one ends as a function expression.
 */
#include "support/MossGridPageScript.h"

#include "support/MossGridFixedBundle.h"

#include <gtest/gtest.h>

namespace mossgrid {
namespace {

using Json = nlohmann::json;

const testing::MossGridFixedBundle bundle("1.1.3", std::nullopt,
                                          {{"mossgrid-sum.js", "// Adds.\n(function (a, b) { return a + b; })\n"}});
// The expected function part is the resource text wrapped in one more pair of parentheses, with
// its comment line and line breaks kept.
const std::string function = "(// Adds.\n(function (a, b) { return a + b; })\n)";

TEST(MossGridPageScript, CallsTheScriptWithItsArgumentsAsJsonLiterals) {
    const struct {
        const char* what;
        Json arguments;
        std::optional<std::string> source;
    } cases[] = {
        {"no argument", Json::array(), function + "()"},
        {"two arguments", Json::array({1, "deux"}), function + "(1, \"deux\")"},
        {"an object and a list", Json::array({Json{{"a", true}}, Json::array({nullptr})}),
         function + "({\"a\":true}, [null])"},
        {"a text that tries to close the call", Json::array({"\"); alert(1); (\""}),
         function + R"(("\"); alert(1); (\""))"},
        {"a text with a line break", Json::array({"a\nb"}), function + R"(("a\nb"))"},
        {"arguments that are not a list", Json{{"a", 1}}, std::nullopt},
        {"a text that is not UTF-8", Json::array({std::string("\xff")}), std::nullopt},
    };
    // In the quoting case, JSON escapes the quotes as \" so the whole text stays a single string
    // literal.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(MossGridPageScript::call(bundle, "mossgrid-sum", row.arguments), row.source);
    }
}

TEST(MossGridPageScript, IsAbsentWithoutItsScript) {
    EXPECT_FALSE(MossGridPageScript::call(bundle, "mossgrid-product", Json::array({1, 2})));
}

TEST(MossGridPageScript, EveryCalledScriptOfTheApplicationIsAFunctionExpression) {
    for (const char* name : {"mossgrid-credentials-marker", "mossgrid-touchbar-view"}) {
        SCOPED_TRACE(name);
        // MossGridBundle::main() reads the application's own resources, not the fixed bundle.
        const auto text = MossGridBundle::main().resourceText(name, "js");
        ASSERT_TRUE(text);
        // Called as "(text)(arguments)": a closing semicolon would end the expression early.
        const auto end = text->find_last_not_of(" \n");
        ASSERT_NE(end, std::string::npos);
        // end points to the last character before any trailing spaces or line breaks. The two
        // characters ending there must be "})".
        EXPECT_EQ(text->substr(end - 1, 2), "})");
        // The function must also begin on a line of its own as "(function (", as it does in the
        // test resource.
        EXPECT_NE(text->find("\n(function ("), std::string::npos);
    }
}

} // namespace
} // namespace mossgrid
