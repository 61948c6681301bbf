#pragma once

#include "support/MossGridGtk.h"

#include "browser/MossGridFindInPage.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace mossgrid {

// The bar that finds text in one web view's page: it highlights the matches, says where the
// one shown stands among them ("2 sur 3"), steps through them and clears the highlight when
// it closes.
class MossGridFindBar {
public:
    static constexpr guint32 findOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

    explicit MossGridFindBar(WebKitWebView* webView);
    ~MossGridFindBar();
    MossGridFindBar(const MossGridFindBar&) = delete;
    MossGridFindBar& operator=(const MossGridFindBar&) = delete;

    // The bar, to place above the page.
    GtkWidget* widget() const { return bar_.get(); }

    // Opens the bar with the focus in its field, the text searched last selected.
    void open();
    void close();
    // Gives the keyboard to the field of the open bar.
    void focusField();
    bool isOpen() const;
    void findNext();
    void findPrevious();

    // What the bar says about the matches; empty while it has nothing to say.
    std::string matchesText() const;
    GtkWidget* entryForTesting() const { return entry_.get(); }

private:
    void textChanged();
    void request(MossGridFindMatches::Request request);
    void showMatches();
    void closed();
    void installKeys();

    WebKitWebView* webView_;
    WebKitFindController* finder_;
    MossGridObject<GtkWidget> bar_;
    MossGridObject<GtkWidget> entry_;
    MossGridObject<GtkWidget> label_;
    // The field's keys, whose callbacks reach this bar; removed with it.
    GtkEventController* keys_ = nullptr;
    MossGridFindMatches matches_;
    std::vector<MossGridSignalConnection> connections_;
};

} // namespace mossgrid
