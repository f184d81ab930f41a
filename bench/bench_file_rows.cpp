// The file panes' own code for their largest inputs: a listing of 100,000
// entries (as the core writes it, handed over as the text the session's
// event holds) decoded into rows, beside the same through nlohmann's SAX
// reader and through Qt's JSON in one run; and a selection of 100,000 rows
// reconciled with a reload's new rows (without the views that listen).
#include "files/file_directory.h"
#include "files/selected_items.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <string>

using namespace quillon::files;

namespace {

constexpr int kEntries = 100000;

// The core's listing of a folder like the file list benchmark's: a tenth
// folders, the rest files, in the core's key order.
const QString &listingText()
{
    static const QString text = [] {
        std::string out = "{\"entries\":[";
        for (int i = 0; i < kEntries; ++i) {
            const bool folder = i % 10 == 0;
            if (i > 0)
                out += ',';
            out += "{\"entry_type\":" + std::to_string(folder ? 0 : 4) + ",\"modified_time\":" + std::to_string(1714568645 + i)
                + ",\"name\":\"entry " + std::to_string(i * 7919 % kEntries) + (folder ? "" : ".dat") + "\",\"size\":"
                + std::to_string(folder ? 0 : i * 37) + "}";
        }
        out += "],\"id\":0,\"path\":\"/big\"}";
        return QString::fromStdString(out);
    }();
    return text;
}

// A decoded listing is the core's: every row, the last one whole.
bool complete(const FileDirectory &listing)
{
    if (listing.entries.size() != kEntries || listing.path != u"/big")
        return false;
    const Entry &last = *listing.entries.last();
    return last.name == QStringLiteral("entry %1.dat").arg((kEntries - 1) * 7919 % kEntries) && last.entryType == 4
        && last.modifiedTime == 1714568645 + kEntries - 1 && last.size == qint64(kEntries - 1) * 37;
}

void decoded(benchmark::State &state, const FileDirectory &listing)
{
    if (!complete(listing))
        state.SkipWithError("the listing was not decoded whole");
    state.SetBytesProcessed(state.iterations() * listingText().size() * 2);
}

// What the app runs: simdjson.
void appDecode(benchmark::State &state)
{
    FileDirectory listing;
    for (auto _ : state)
        listing = FileDirectory::fromJsonText(listingText());
    decoded(state, listing);
}
BENCHMARK(appDecode)->Name("listing of 100,000 entries: the app's decode")->Unit(benchmark::kMillisecond);

// Qt's parser and document, then the rows: what the app falls back to.
void qtDecode(benchmark::State &state)
{
    FileDirectory listing;
    for (auto _ : state)
        listing = FileDirectory::fromJson(QJsonDocument::fromJson(listingText().toUtf8()).object());
    decoded(state, listing);
}
BENCHMARK(qtDecode)->Name("listing of 100,000 entries: Qt's JSON")->Unit(benchmark::kMillisecond);

// nlohmann's SAX reader over the text in UTF-8, the rows built as it reads.
class ListingSax : public nlohmann::json_sax<nlohmann::json>
{
public:
    FileDirectory out;

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t value) override { return whole(value); }
    bool number_unsigned(number_unsigned_t value) override { return whole(number_integer_t(value)); }
    bool number_float(number_float_t, const string_t &) override { return false; }
    bool string(string_t &value) override
    {
        const QString text = QString::fromUtf8(value.data(), qsizetype(value.size()));
        if (m_depth == 1 && m_key == "path")
            out.path = text;
        else if (m_depth == 3 && m_key == "name")
            m_entry->name = text;
        else
            return false;
        return true;
    }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override
    {
        ++m_depth;
        if (m_depth == 3)
            m_entry = std::make_shared<Entry>();
        return m_depth == 1 || m_depth == 3;
    }
    bool end_object() override
    {
        if (--m_depth == 2)
            out.entries.append(std::move(m_entry));
        return true;
    }
    bool start_array(std::size_t) override { return ++m_depth == 2 && m_key == "entries"; }
    bool end_array() override
    {
        --m_depth;
        return true;
    }
    bool key(string_t &value) override
    {
        m_key = value;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool whole(number_integer_t value)
    {
        if (m_depth == 1 && m_key == "id")
            out.id = value;
        else if (m_depth == 3 && m_key == "entry_type")
            m_entry->entryType = value;
        else if (m_depth == 3 && m_key == "modified_time")
            m_entry->modifiedTime = value;
        else if (m_depth == 3 && m_key == "size")
            m_entry->size = value;
        else
            return false;
        return true;
    }

    int m_depth = 0;
    std::string m_key;
    EntryPtr m_entry;
};

void nlohmannSaxDecode(benchmark::State &state)
{
    FileDirectory listing;
    for (auto _ : state) {
        const QByteArray utf8 = listingText().toUtf8();
        ListingSax sax;
        nlohmann::json::sax_parse(utf8.constData(), utf8.constData() + utf8.size(), &sax);
        listing = std::move(sax.out);
    }
    decoded(state, listing);
}
BENCHMARK(nlohmannSaxDecode)->Name("listing of 100,000 entries: nlohmann's SAX reader")->Unit(benchmark::kMillisecond);

// A listing's rows with their paths, as a pane holds them.
FileDirectory listing()
{
    FileDirectory listing = FileDirectory::fromJsonText(listingText());
    listing.format(false);
    return listing;
}

QList<EntryPtr> rows()
{
    return listing().entries;
}

// Everything selected, then a reload's new rows (the same paths, new
// objects) take the places of the old ones, as the pane reconciles them:
// the same rows in the same order, or in another order (turned by one).
void appReconcile(benchmark::State &state)
{
    const bool turned = state.range(0) != 0;
    const FileDirectory old = listing();
    FileDirectory reloaded = old;
    reloaded.entries.clear();
    for (const EntryPtr &entry : old.entries)
        reloaded.entries.append(std::make_shared<Entry>(*entry));
    if (turned)
        std::rotate(reloaded.entries.begin(), reloaded.entries.begin() + 1, reloaded.entries.end());
    SelectedItems selection(false);
    for (auto _ : state) {
        state.PauseTiming();
        selection.selectAll(old.entries);
        state.ResumeTiming();
        selection.reconcile(reloaded.entries, reloaded.eachPathOnce);
    }
    const QList<EntryPtr> &now = selection.items.value();
    if (now.size() != kEntries || now.first() != reloaded.entries.at(turned ? kEntries - 1 : 0))
        state.SkipWithError("the selection did not take the reloaded rows");
}
BENCHMARK(appReconcile)->Arg(0)->Name("reconcile of 100,000 selected rows, reloaded in the same order")->Unit(benchmark::kMillisecond);
BENCHMARK(appReconcile)->Arg(1)->Name("reconcile of 100,000 selected rows, reloaded in another order")->Unit(benchmark::kMillisecond);

// The file list's share of a new selection: the set of the selected rows it
// paints from, made anew.
void listSelectionSet(benchmark::State &state)
{
    const QList<EntryPtr> selected = rows();
    for (auto _ : state) {
        QSet<const Entry *> set;
        set.reserve(selected.size());
        for (const EntryPtr &entry : selected)
            set.insert(entry.get());
        benchmark::DoNotOptimize(set.size());
    }
}
BENCHMARK(listSelectionSet)->Name("the file list's set of 100,000 selected rows")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
