// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for the protocol server: the offscreen platform, so that neither a test nor
// the listing of tests needs a display.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("dccstation"));
  return RUN_ALL_TESTS();
}
