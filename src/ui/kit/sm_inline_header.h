// The mark that a page header shares one row with the top bar (the phone layout of the page
// shell). The shell sets it on the row that holds both; the header asks of() when it lays itself
// out. Being a mark without data, setting it again changes nothing.
#pragma once

class QWidget;

namespace sm {

struct SmInlineHeader {
  static void mark(QWidget* row);
  // True when a marked widget encloses the widget (or is the widget).
  static bool of(const QWidget* widget);
};

}  // namespace sm
