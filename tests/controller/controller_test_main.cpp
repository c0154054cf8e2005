// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for the controller: a QCoreApplication, whose event loop the tests run to
// receive what the line thread posts, as the window's thread does; no window system.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("dccstation"));
  return RUN_ALL_TESTS();
}
