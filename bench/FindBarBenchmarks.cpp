// Find and filter over the 1,000,000-record table as the main window runs them: the find bar's
// Enter and Apply, with its progress and the grid following, beside Export Table… from the
// grid's menu into a CSV file in the same window. The bound for a find or a filter is 1.5 times
// the export's time (counter x_export, each iteration against an export just before it).
// Offscreen unless the caller chose a display.

#include "bench/BenchSupport.h"

#include "app/DireZudurezo.h"
#include "app/FindBar.h"
#include "app/GridMenu.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>

#include <chrono>
#include <filesystem>

namespace {

constexpr std::int64_t Records = 1'000'000;
// The text of the last record's Name.
const QString LastName = QStringLiteral("Datensatz 1000000");

TOrvaneMainForm* openWindow()
{
    if (!OrvaneMainForm) {
        auto* application = static_cast<TApplication*>(qApp);
        application->CreateForm(OrvaneMainForm);
        application->CreateForm(DireZudurezoForm);
        application->CreateForm(InfoForm);
        DireZudurezoForm->MainWindowHandle = OrvaneMainForm;
        OrvaneMainForm->show();
    }
    const QString table = QString::fromStdString(generatedTable("bench-records", Records).string());
    if (!OrvaneMainForm->Table->Active())
        OrvaneMainForm->OpenTableFile(table);
    return OrvaneMainForm;
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Export Table… to CSV, the file dialog answered with a file beside the generated tables.
bool exportFromTheWindow(TOrvaneMainForm* form)
{
    auto* menu = form->DBGrid->findChild<TGridMenu*>();
    const std::filesystem::path out = std::filesystem::path(ORVANE_BENCH_TABLES) / "findbar-export.csv";
    menu->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(out.string()));
        return int(QDialog::Accepted);
    });
    menu->ExportClick();
    const bool written = std::filesystem::exists(out) && std::filesystem::file_size(out) > 0;
    std::filesystem::remove(out);
    return written;
}

// Runs `work` once per iteration, each after an export from the window, and sets x_export:
// the work's time over the export's, which a busy machine slows alike. `after`, if any, runs
// untimed after each work.
void againstExport(benchmark::State& state, const std::function<void()>& work, const std::function<void()>& after = {})
{
    TOrvaneMainForm* form = openWindow();
    double worked = 0, exported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        exported += seconds([&] {
            if (!exportFromTheWindow(form))
                state.SkipWithError("the export wrote nothing");
        });
        state.ResumeTiming();
        worked += seconds(work);
        if (after) {
            state.PauseTiming();
            after();
            state.ResumeTiming();
        }
    }
    state.counters["x_export"] = exported > 0 ? worked / exported : 0;
    reportPeakMemory(state);
}

void ExportFromTheWindow(benchmark::State& state)
{
    TOrvaneMainForm* form = openWindow();
    for (auto _ : state)
        if (!exportFromTheWindow(form))
            state.SkipWithError("the export wrote nothing");
}

// A text of the last record in all columns, from the first record on, by Enter in the find
// field: its name, whose letters no number, date or logical shows, and its number, which
// every column but the logical one may hold and so is read in all of them.
void FindBarInLastRecord(benchmark::State& state)
{
    TOrvaneMainForm* form = openWindow();
    TFindBar* bar = form->FindBar;
    bar->Open();
    bar->FindEdit->setText(state.range(0) ? QStringLiteral("1000000") : LastName);
    state.SetLabel(bar->FindEdit->text().toStdString());
    bar->ColumnBox->setCurrentIndex(0);
    againstExport(state, [&] {
        form->Table->SetRecNo(1);
        emit bar->FindEdit->returnPressed();
        if (form->Table->RecNo() != Records)
            state.SkipWithError("not found in the last record");
    });
}

// "contains" on the Name column, which only the last record meets, by Apply in the bar; the
// whole table is shown again between iterations, untimed.
void FilterBarContains(benchmark::State& state)
{
    TOrvaneMainForm* form = openWindow();
    TFindBar* bar = form->FindBar;
    bar->Open();
    bar->FilterColumnBox->setCurrentIndex(0);
    bar->ComparisonBox->setCurrentIndex(static_cast<int>(Comparison::Contains));
    bar->FilterValueEdit->setText(LastName);
    againstExport(
        state,
        [&] {
            emit bar->FilterValueEdit->returnPressed();
            if (form->Table->RecordCount() != 1)
                state.SkipWithError("the filter did not leave the last record alone");
        },
        [&] { bar->ClearFilter(); });
}

} // namespace

BENCHMARK(ExportFromTheWindow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FindBarInLastRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FilterBarContains)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    application.Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
