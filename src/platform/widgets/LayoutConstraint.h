#pragma once

namespace platform {

// Stands in for a fresh, unattached layout constraint. The split view's collapse-and-expand request
// takes one; Qt's splitter lays its panes out by sizes, so the constraint carries nothing.
struct LayoutConstraint {};

} // namespace platform
