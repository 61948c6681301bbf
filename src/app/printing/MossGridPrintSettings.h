#pragma once

#include "support/MossGridGLib.h"

#include <gtk/gtk.h>

#include <string>

namespace mossgrid {

// The print settings and page set-up that the user chose last. They stay for the rest of the
// session and are saved to "print.ini" in the application's configuration folder, where the
// next session reads them back; users expect their printer and paper to be remembered. An
// unreadable file counts as none.
class MossGridPrintSettings {
public:
    // The session's settings, read from the file on first use. Main thread only.
    static MossGridPrintSettings& shared();

    // $XDG_CONFIG_HOME/mossgrid/print.ini
    static std::string filePath();

    // Copies to hand to a print operation; null when the user has chosen nothing yet.
    MossGridObject<GtkPrintSettings> settings() const;
    MossGridObject<GtkPageSetup> pageSetup() const;

    // Keeps what a finished print dialog holds for the session and saves it. Either may be null.
    void remember(GtkPrintSettings* settings, GtkPageSetup* pageSetup);

    // Forgets the session's settings and reads the file again, as a new session would.
    void reloadForTesting();

private:
    MossGridPrintSettings();
    void load();
    void save() const;

    MossGridObject<GtkPrintSettings> settings_;
    MossGridObject<GtkPageSetup> pageSetup_;
};

} // namespace mossgrid
