// THexDump in a shown window about the size of the Blob window: a full repaint of a 1 KiB block
// against one of a 1 GiB block (the cost must not depend on the block), and a one-line scroll
// against a two-line one, which repaints everything. Each iteration goes through Qt's real
// repaint path into the window's backing store. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "hexdump/HexDump.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

const std::vector<std::uint8_t>& Block(int size)
{
    static std::map<int, std::vector<std::uint8_t>> blocks;
    auto& block = blocks[size];
    if (block.empty()) {
        block.resize(size);
        for (int i = 0; i < size; ++i)
            block[i] = std::uint8_t(unsigned(i) * 31u + (unsigned(i) >> 8));
    }
    return block;
}

// A view showing `size` bytes from the middle of the block, painted once.
std::unique_ptr<THexDump> ShownView(int size)
{
    auto hex = std::make_unique<THexDump>();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    hex->setFont(font);
    hex->SetAddressColor(QColor(0, 128, 0));
    hex->SetAnsiCharColor(Qt::blue);
    hex->resize(393, 373);
    hex->show();
    const auto& block = Block(size);
    hex->SetData(block.data());
    hex->SetDataSize(size);
    hex->SetTopLine(hex->LineCount() / 2);
    QCoreApplication::processEvents();
    return hex;
}

void BM_Repaint(benchmark::State& state)
{
    const auto hex = ShownView(int(state.range(0)));
    for (auto _ : state) {
        hex->viewport()->update();
        QCoreApplication::processEvents();
    }
    state.counters["slots"] = hex->VisibleLines();
}

// Moves TopLine back and forth by `state.range(1)` lines: 1 shifts the pixels and paints one
// strip, 2 is the shortest move that repaints the whole view. With `state.range(2)` 0 the scroll
// bar, which Qt redraws on every move, is not drawn, leaving the view's own share.
void BM_Scroll(benchmark::State& state)
{
    const auto hex = ShownView(int(state.range(0)));
    hex->verticalScrollBar()->setUpdatesEnabled(state.range(2) != 0);
    const int top = hex->TopLine();
    const int distance = int(state.range(1));
    bool away = true;
    for (auto _ : state) {
        hex->SetTopLine(away ? top + distance : top);
        away = !away;
        QCoreApplication::processEvents();
    }
    state.counters["slots"] = hex->VisibleLines();
}

BENCHMARK(BM_Repaint)->ArgName("bytes")->Arg(1 << 10)->Arg(1 << 30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scroll)
    ->ArgNames({"bytes", "lines", "bar"})
    ->ArgsProduct({{1 << 10, 1 << 30}, {1, 2}, {1}})
    ->ArgsProduct({{1 << 30}, {1, 2}, {0}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
