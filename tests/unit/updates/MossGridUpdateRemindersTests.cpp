/*
 * Tests which versions are offered, and whether background searches run, after the user postpones.
 * A version postponed without a download is hidden only from background offers and is matched as
 * an exact string. A postponed downloaded update stops background searches until resumeManually,
 * and both postponed versions stay hidden from background offers afterwards.
 */
#include "updates/MossGridUpdateReminders.h"

#include <gtest/gtest.h>

namespace mossgrid {
namespace {

// Names for the flag each query takes, telling whether the user started the check.
constexpr bool background = false;
constexpr bool userInitiated = true;

TEST(MossGridUpdateReminders, OffersEverythingBeforeAnyPostponement) {
    const MossGridUpdateReminders reminders;
    EXPECT_TRUE(reminders.shouldSearch(background));
    EXPECT_TRUE(reminders.shouldOffer("2.1", background));
}

TEST(MossGridUpdateReminders, PostponedVersionIsNotOfferedInTheBackgroundOnly) {
    MossGridUpdateReminders reminders;
    // The second argument says whether the postponed update was already downloaded.
    reminders.postpone("2.1", false);
    EXPECT_TRUE(reminders.shouldSearch(background));
    EXPECT_FALSE(reminders.shouldOffer("2.1", background));
    EXPECT_TRUE(reminders.shouldOffer("2.1", userInitiated));
    EXPECT_TRUE(reminders.shouldOffer("2.2", background));
    // Versions are exact strings.
    EXPECT_TRUE(reminders.shouldOffer("2.1.0", background));
    EXPECT_TRUE(reminders.shouldOffer("2.1 ", background));
}

TEST(MossGridUpdateReminders, PostponedDownloadStopsBackgroundSearchesUntilAManualCheck) {
    MossGridUpdateReminders reminders;
    reminders.postpone("3.0", true);
    EXPECT_FALSE(reminders.shouldSearch(background));
    EXPECT_TRUE(reminders.shouldSearch(userInitiated));

    // A later undownloaded postponement never clears the flag.
    reminders.postpone("3.1", false);
    // The flag set by the first postponement survives a later one passed false.
    EXPECT_TRUE(reminders.postponedDownloadedUpdate());
    EXPECT_FALSE(reminders.shouldSearch(background));

    reminders.resumeManually();
    EXPECT_TRUE(reminders.shouldSearch(background));
    EXPECT_FALSE(reminders.shouldOffer("3.0", background));
    EXPECT_FALSE(reminders.shouldOffer("3.1", background));
}

} // namespace
} // namespace mossgrid
