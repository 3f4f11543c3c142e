// The reference for the start-up measurement: the least a Qt Widgets program
// does to show a window, reporting its first paint as the program does.
#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::black);
    if (!painted_) {
      painted_ = true;
      std::fputs("first paint\n", stdout);
      std::fflush(stdout);
    }
  }

 private:
  bool painted_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.resize(1000, 700);
  w.show();
  return app.exec();
}
