#pragma once

namespace mossgrid {

// Installs the application's style sheet on the default display: the brand colour of the main
// window and toolbar, the toolbar's size, the thin progress bar, the error view. Done once;
// later calls do nothing.
void installMossGridStyle();

} // namespace mossgrid
