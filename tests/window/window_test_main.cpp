// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for the window: the offscreen platform, so that neither a test nor the
// listing of tests ever needs a display, and the program's name as the error boxes'
// title.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("dccstation"));
  return RUN_ALL_TESTS();
}
