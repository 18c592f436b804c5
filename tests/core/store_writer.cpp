// Saves codes C0, C1, ... (and re-saves older ones) into the history until killed.
#include <QCoreApplication>
#include <cstdio>

#include "core/data_display_code.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  lumora::core::DataDisplayCode store;
  store.initialize(QString::fromLocal8Bit(argv[1]));
  for (int i = 0;; ++i) {
    store.save(QStringLiteral("C%1").arg(i));
    if (i % 3 == 0) store.save(QStringLiteral("C%1").arg(i / 2));  // moves an older code to the end
    if (i == 20) {
      std::puts("writing");
      std::fflush(stdout);
    }
  }
}
