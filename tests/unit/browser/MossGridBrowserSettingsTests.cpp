/*
 * Checks the pure helpers of MossGridBrowserSettings: the user-agent name, the settings applied to
 * a web view configuration, the home request and the error message text. MossGridFixedBundle
 * stands in for the application bundle with a chosen short version, or none.
 */
#include "browser/MossGridBrowserSettings.h"

#include "support/MossGridFixedBundle.h"

#include <gtest/gtest.h>

namespace mossgrid {
namespace {

using FixedBundle = testing::MossGridFixedBundle;

TEST(MossGridBrowserSettings, NamesTheApplicationWithTheBundleVersionOrTheFallback) {
    // The bundle's short version follows "MossGridMac/". Without one, as on the next line, the
    // name falls back to 1.1.3.
    EXPECT_EQ(MossGridBrowserSettings::userAgentApplicationName(FixedBundle("2.0")), "MossGridMac/2.0");
    EXPECT_EQ(MossGridBrowserSettings::userAgentApplicationName(FixedBundle(std::nullopt)), "MossGridMac/1.1.3");
    // The expectation is built the same way from the main bundle, so it holds whatever version the
    // running bundle reports.
    EXPECT_EQ(MossGridBrowserSettings::userAgentApplicationName(MossGridBundle::main()),
              "MossGridMac/" + MossGridBundle::main().shortVersion().value_or("1.1.3"));
}

TEST(MossGridBrowserSettings, ConfiguresTheUserAgentAndWindowOpeningWithoutTouchingTheBridges) {
    MossGridWebViewConfiguration configuration;
    // A script added beforehand must still be the only one afterwards, so applyBrowserSettings
    // adds no script of its own.
    configuration.addUserScript({"window.a = 1;"});
    MossGridBrowserSettings::applyBrowserSettings(configuration, FixedBundle("4.5.6"));
    EXPECT_EQ(configuration.applicationNameForUserAgent, "MossGridMac/4.5.6");
    EXPECT_TRUE(configuration.javaScriptCanOpenWindowsAutomatically);
    EXPECT_EQ(configuration.userScripts().size(), 1u);
}

TEST(MossGridBrowserSettings, HomeRequestUsesTheDefaultPolicyAndSixtySeconds) {
    const auto request = MossGridBrowserSettings::homeRequest();
    EXPECT_EQ(request.url.absoluteString(), "https://mossgrid.test/");
    EXPECT_EQ(request.cachePolicy, MossGridCachePolicy::useProtocolCachePolicy);
    EXPECT_DOUBLE_EQ(request.timeoutSeconds, 60.0);
}

TEST(MossGridBrowserSettings, ErrorTextPutsTheDescriptionOnTheLineAfterThePrefix) {
    const MossGridError error{"NSURLErrorDomain", -1004, "Impossible de se connecter au serveur.", {}};
    // The fixed advice comes first, then a newline, then the description. An empty error still
    // keeps the newline after the advice.
    EXPECT_EQ(MossGridBrowserSettings::errorMessageText(error),
              "Vérifie la connexion Internet, puis réessaie.\nImpossible de se connecter au serveur.");
    EXPECT_EQ(MossGridBrowserSettings::errorMessageText(MossGridError{}),
              "Vérifie la connexion Internet, puis réessaie.\n");
}

} // namespace
} // namespace mossgrid
