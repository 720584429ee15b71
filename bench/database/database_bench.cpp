// The internal database system against SQLite doing the same work with the
// same durability (every commit flushed: LMDB's default sync; SQLite WAL with
// synchronous=FULL). Records have three indexed fields: Number (Integer),
// Name (Text 40) and Price (Number with 2 places). Values go in and out as a
// module passes them (typed buffers, texts). Prints one table of records per
// second and the ratio ZUV / SQLite.
//
// Usage: database_bench [records] [folder] [records one per transaction] [line]
//                       [repetitions]
// line (single, bulk, lookup, range, walk, export, import) runs that line
// only, with the lines it needs first (bulk for the reads, export for import)
// run once but not shown; "all" runs every line. Each line runs its ZUV and
// SQLite work alternately repetitions times (3 unless given; insert lines on
// fresh tables each time) and shows the median rates and the median of the
// repetitions' ratios, so that a change of the machine's load within a run
// touches both sides alike.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_manager.h"
#include "database/field_types.h"
#include "database/recordmanager/record_manager.h"

namespace zuv {
namespace {

struct Options {
  uint32_t records = 100000;
  uint32_t singleRecords = 100000;  // one record per transaction
  uint32_t lookups = 100000;
  uint32_t ranges = 20;             // range searches of records / 100 hits each
  std::string folder;
  std::string only;                 // one line to run; empty: all
  uint32_t repetitions = 3;         // of each line, ZUV and SQLite alternating
};

// The lines in the order they run.
const char* const kLineKeys[] = {"single", "bulk", "lookup", "range", "walk", "export", "import"};

int LineNumber(const std::string& key) {
  for (int i = 0; i < int(sizeof kLineKeys / sizeof kLineKeys[0]); ++i) {
    if (key == kLineKeys[i]) return i;
  }
  return -1;
}

// Whether the line runs: every line without options.only, else that line and
// what it needs (bulk for the reads, export for import).
bool Runs(const Options& options, const char* key) {
  if (options.only.empty() || options.only == key) return true;
  const std::string k = key;
  const int wanted = LineNumber(options.only);
  return (k == "bulk" && wanted > 1) || (k == "export" && options.only == "import");
}

bool Shows(const Options& options, const char* key) { return options.only.empty() || options.only == key; }

// The record i of the set: Number is a permutation of 0..n-1, Name a text
// of 24 characters in another order, Price two decimal places.
struct Row {
  int32_t number;
  char name[48];
  char price[24];
};

Row MakeRow(uint32_t i, uint32_t n) {
  Row row;
  // 7919 is prime, so this is a permutation for every n it does not divide.
  row.number = int32_t((uint64_t(i) * 7919u) % n);
  uint32_t h = i * 2654435761u;
  std::snprintf(row.name, sizeof row.name, "name-%08x-%010u", h, i);
  std::snprintf(row.price, sizeof row.price, "%u.%02u", (i * 37u) % 100000u, i % 100u);
  return row;
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "database_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(ResultCode result, const char* what) {
  if (result != kSuccess) Die(std::string(what) + " answered " + GetResultCodeName(result));
}

// ---- ZUV ------------------------------------------------------------------

class ZUVSide {
 public:
  explicit ZUVSide(const std::string& folder) : manager_(nullptr, nullptr) {
    rm::StartThreadManager(0, 0, 0);
    std::filesystem::create_directories(folder);
    Check(manager_.StartDatabaseSystem(ZUVString((folder + "/").c_str())), "StartDatabaseSystem");
  }

  Database* Make(const char* name, bool withFields) {
    Database* db = nullptr;
    Check(manager_.OpenDatabaseByName(name, &db, kOpenModeExclusive, true), "OpenDatabaseByName");
    if (withFields) {
      Check(db->AddField("Number", MakeDescriptor(kTypeInteger, 0, kFieldIndexed)), "AddField");
      Check(db->AddField("Name", MakeDescriptor(kTypeText, 40, kFieldIndexed)), "AddField");
      Check(db->AddField("Price", MakeDescriptor(kTypeNumber, 2, kFieldIndexed)), "AddField");
    }
    Check(manager_.CloseDatabaseByID(db->GetID()), "CloseDatabaseByID");
    Check(manager_.OpenDatabaseByName(name, &db, kOpenModeShared, false), "OpenDatabaseByName");
    return db;
  }

  static void Insert(Database* db, const Row& row) {
    db->ClearRecord();
    Check(db->SetFieldValue("Number", &row.number, 4, kBufferSigned), "SetFieldValue");
    Check(db->SetFieldValue("Name", row.name, uint32_t(std::strlen(row.name)), kBufferTerminatedText),
          "SetFieldValue");
    Check(db->SetFieldValue("Price", row.price, uint32_t(std::strlen(row.price)), kBufferTerminatedText),
          "SetFieldValue");
    Check(db->AddNewRecord(), "AddNewRecord");
  }

  // Reads the three fields of the current record as a module would.
  static uint64_t Read(Database* db) {
    int32_t number = 0;
    char name[48], price[32];
    uint32_t nameSize = sizeof name, priceSize = sizeof price;
    Check(db->GetFieldValue("Number", &number, nullptr, kBufferSigned), "GetFieldValue");
    Check(db->GetFieldValue("Name", name, &nameSize, kBufferTerminatedText), "GetFieldValue");
    Check(db->GetFieldValue("Price", price, &priceSize, kBufferTerminatedText), "GetFieldValue");
    return uint64_t(number) + nameSize + priceSize;
  }

  // Walks the current search; answers the records read.
  static uint32_t Walk(Database* db, uint64_t* sum) {
    uint32_t count = 0;
    ResultCode moved = db->MoveFirstRecord();
    for (; moved == kSuccess; moved = db->MoveNextRecord()) {
      *sum += Read(db);
      ++count;
    }
    if (moved != kMEOF) Check(moved, "Move");
    return count;
  }

  DatabaseManager& Manager() { return manager_; }

 private:
  DatabaseManager manager_;
};

// ---- SQLite ---------------------------------------------------------------

class SQLiteSide {
 public:
  explicit SQLiteSide(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("sqlite3_open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
  }
  ~SQLiteSide() { sqlite3_close(db_); }

  void MakeTable(const char* table) {
    std::string t(table);
    Exec("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, number INTEGER, name TEXT, price NUMERIC)");
    Exec("CREATE INDEX " + t + "_number ON " + t + " (number)");
    Exec("CREATE INDEX " + t + "_name ON " + t + " (name)");
    Exec("CREATE INDEX " + t + "_price ON " + t + " (price)");
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      Die(sql + ": " + (error ? error : "?"));
    }
  }

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Die("prepare " + sql);
    return statement;
  }

  static void Insert(sqlite3_stmt* insert, int32_t number, const char* name, const char* price) {
    sqlite3_bind_int(insert, 1, number);
    sqlite3_bind_text(insert, 2, name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, price, -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Die("insert");
    sqlite3_reset(insert);
  }

  // Steps a SELECT number, name, price statement to its end, reading the
  // columns as texts like the module side; answers the rows.
  static uint32_t Walk(sqlite3_stmt* select, uint64_t* sum) {
    uint32_t count = 0;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      *sum += uint64_t(sqlite3_column_int(select, 0));
      *sum += std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
      *sum += std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
      ++count;
    }
    if (rc != SQLITE_DONE) Die("step");
    sqlite3_reset(select);
    return count;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- the table ------------------------------------------------------------

// One line of the table: the rates of each repetition, ZUV and SQLite.
struct Line {
  Line(std::string lineName, uint64_t lineRecords) : name(std::move(lineName)), records(lineRecords) {}
  std::string name;
  uint64_t records;
  std::vector<double> zuv, sqlite;  // records per second, one per repetition
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Print(const std::vector<Line>& lines, uint32_t repetitions) {
  std::printf("\nmedians of %u repetitions, ZUV and SQLite alternating\n", repetitions);
  std::printf("%-44s %10s %14s %14s %8s %17s\n", "work", "records", "ZUV rec/s", "SQLite rec/s", "ratio",
              "ratio min..max");
  for (const Line& line : lines) {
    std::vector<double> ratios;
    for (size_t i = 0; i < line.zuv.size(); ++i) ratios.push_back(line.zuv[i] / line.sqlite[i]);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-44s %10llu %14.0f %14.0f %8.2f %8.2f..%-8.2f\n", line.name.c_str(),
                (unsigned long long)line.records, Median(line.zuv), Median(line.sqlite), Median(ratios), *low,
                *high);
  }
}

// Runs a line's work the repetitions' number of times, ZUV and SQLite
// alternating (the side that starts alternates too), each repetition timed
// on its own. setUp(r) runs before each repetition's timed work, untimed.
// Each side's checksum of a repetition must equal its first one's.
class Repeater {
 public:
  Repeater(uint32_t repetitions, uint64_t* sum) : repetitions_(repetitions), sum_(sum) {}

  void Run(Line* line, const std::function<void(uint32_t)>& setUp,
           const std::function<void(uint32_t, uint64_t*)>& zuvWork,
           const std::function<void(uint32_t, uint64_t*)>& liteWork) {
    uint64_t zuvFirst = 0, liteFirst = 0;
    for (uint32_t r = 0; r < repetitions_; ++r) {
      setUp(r);
      uint64_t zuvSum = 0, liteSum = 0;
      double zuvSeconds = 0, liteSeconds = 0;
      auto zuv = [&] { zuvSeconds = Seconds([&] { zuvWork(r, &zuvSum); }); };
      auto lite = [&] { liteSeconds = Seconds([&] { liteWork(r, &liteSum); }); };
      if (r % 2 == 0) {
        zuv();
        lite();
      } else {
        lite();
        zuv();
      }
      if (r == 0) {
        zuvFirst = zuvSum;
        liteFirst = liteSum;
      } else if (zuvSum != zuvFirst || liteSum != liteFirst) {
        Die(line->name + ": a repetition read other values than the first");
      }
      *sum_ += zuvSum + liteSum;
      line->zuv.push_back(line->records / zuvSeconds);
      line->sqlite.push_back(line->records / liteSeconds);
    }
  }

 private:
  const uint32_t repetitions_;
  uint64_t* const sum_;
};

std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += *p;
    }
  }
  return out;
}

// A name with the repetition's number: "Bulk" for 0, "Bulk1" for 1, ...
std::string Numbered(const char* name, uint32_t r) { return r == 0 ? name : name + std::to_string(r); }

int Run(const Options& options) {
  const uint32_t n = options.records;
  std::vector<Row> rows;
  rows.reserve(n);
  for (uint32_t i = 0; i < n; ++i) rows.push_back(MakeRow(i, n));
  std::vector<Line> lines;
  uint64_t sum = 0;
  Repeater repeater(options.repetitions, &sum);
  auto noSetUp = [](uint32_t) {};

  ZUVSide zuv(options.folder + "/zuv");
  SQLiteSide lite(options.folder + "/bench.sqlite");

  // One record per transaction; fresh tables each repetition.
  if (Runs(options, "single")) {
    Line line{"insert, one record per transaction", options.singleRecords};
    Database* single = nullptr;
    sqlite3_stmt* insert = nullptr;
    repeater.Run(
        &line,
        [&](uint32_t r) {
          single = zuv.Make(Numbered("Single", r).c_str(), true);
          const std::string table = Numbered("single", r);
          lite.MakeTable(table.c_str());
          if (insert) sqlite3_finalize(insert);
          insert = lite.Prepare("INSERT INTO " + table + " (number, name, price) VALUES (?, ?, ?)");
        },
        [&](uint32_t, uint64_t*) {
          for (uint32_t i = 0; i < options.singleRecords; ++i) ZUVSide::Insert(single, rows[i % n]);
        },
        [&](uint32_t, uint64_t*) {
          for (uint32_t i = 0; i < options.singleRecords; ++i) {
            const Row& row = rows[i % n];
            SQLiteSide::Insert(insert, row.number, row.name, row.price);
          }
        });
    sqlite3_finalize(insert);
    if (Shows(options, "single")) lines.push_back(line);
    std::fprintf(stderr, "%s done\n", line.name.c_str());
  }

  // All records under one held write lock / one transaction; fresh tables
  // each repetition, the later lines read the last ones.
  Database* bulk = zuv.Make("Bulk", true);
  std::string bulkTable = "bulk";
  if (Runs(options, "bulk")) {
    Line line{"insert, all under one write lock / transaction", n};
    sqlite3_stmt* insert = nullptr;
    // Once when only the reads need it.
    Repeater(Shows(options, "bulk") ? options.repetitions : 1, &sum)
        .Run(
            &line,
            [&](uint32_t r) {
              if (r > 0) bulk = zuv.Make(Numbered("Bulk", r).c_str(), true);
              bulkTable = Numbered("bulk", r);
              lite.MakeTable(bulkTable.c_str());
              if (insert) sqlite3_finalize(insert);
              insert = lite.Prepare("INSERT INTO " + bulkTable + " (number, name, price) VALUES (?, ?, ?)");
            },
            [&](uint32_t, uint64_t*) {
              Check(bulk->SetLockStatus(2), "SetLockStatus");
              for (uint32_t i = 0; i < n; ++i) ZUVSide::Insert(bulk, rows[i]);
              Check(bulk->SetLockStatus(3), "SetLockStatus");
            },
            [&](uint32_t, uint64_t*) {
              lite.Exec("BEGIN");
              for (uint32_t i = 0; i < n; ++i) SQLiteSide::Insert(insert, rows[i].number, rows[i].name, rows[i].price);
              lite.Exec("COMMIT");
            });
    sqlite3_finalize(insert);
    if (Shows(options, "bulk")) lines.push_back(line);
    std::fprintf(stderr, "%s done\n", line.name.c_str());
  }

  // Equal lookups on the indexed Integer, in a scattered order.
  if (Runs(options, "lookup")) {
    Line line{"indexed equal lookup (Number = k)", options.lookups};
    sqlite3_stmt* select = lite.Prepare("SELECT number, name, price FROM " + bulkTable + " WHERE number = ?");
    repeater.Run(
        &line, noSetUp,
        [&](uint32_t, uint64_t* check) {
          for (uint32_t i = 0; i < options.lookups; ++i) {
            uint32_t key = (uint64_t(i) * 48271u) % n;
            std::string text = "Number = '" + std::to_string(key) + "'";
            Check(bulk->ExecuteSearch(text.c_str()), "ExecuteSearch");
            if (ZUVSide::Walk(bulk, check) != 1) Die("lookup found no single record");
          }
        },
        [&](uint32_t, uint64_t* check) {
          for (uint32_t i = 0; i < options.lookups; ++i) {
            sqlite3_bind_int(select, 1, int32_t((uint64_t(i) * 48271u) % n));
            if (SQLiteSide::Walk(select, check) != 1) Die("sqlite lookup found no single record");
          }
        });
    sqlite3_finalize(select);
    if (Shows(options, "lookup")) lines.push_back(line);
  }

  // Range searches: 1% of the records each, walked in Number order.
  if (Runs(options, "range")) {
    const uint32_t width = n / 100;
    Line line{"range search (a <= Number < a + 1%), walked", uint64_t(options.ranges) * width};
    sqlite3_stmt* select = lite.Prepare("SELECT number, name, price FROM " + bulkTable +
                                        " WHERE number >= ? AND number < ? ORDER BY number");
    repeater.Run(
        &line, noSetUp,
        [&](uint32_t, uint64_t* check) {
          for (uint32_t r = 0; r < options.ranges; ++r) {
            uint32_t low = (r * 4099u) % (n - width);
            std::string text = "Number >= '" + std::to_string(low) + "' AND Number < '" +
                               std::to_string(low + width) + "' ORDER BY Number";
            Check(bulk->ExecuteSearch(text.c_str()), "ExecuteSearch");
            if (ZUVSide::Walk(bulk, check) != width) Die("range found a wrong count");
          }
        },
        [&](uint32_t, uint64_t* check) {
          for (uint32_t r = 0; r < options.ranges; ++r) {
            uint32_t low = (r * 4099u) % (n - width);
            sqlite3_bind_int(select, 1, int32_t(low));
            sqlite3_bind_int(select, 2, int32_t(low + width));
            if (SQLiteSide::Walk(select, check) != width) Die("sqlite range found a wrong count");
          }
        });
    sqlite3_finalize(select);
    if (Shows(options, "range")) lines.push_back(line);
  }

  // Every record in Name order.
  if (Runs(options, "walk")) {
    Line line{"full walk in index order (ORDER BY Name)", n};
    sqlite3_stmt* select = lite.Prepare("SELECT number, name, price FROM " + bulkTable + " ORDER BY name");
    repeater.Run(
        &line, noSetUp,
        [&](uint32_t, uint64_t* check) {
          Check(bulk->ExecuteSearch("ORDER BY Name"), "ExecuteSearch");
          if (ZUVSide::Walk(bulk, check) != n) Die("walk found a wrong count");
        },
        [&](uint32_t, uint64_t* check) {
          if (SQLiteSide::Walk(select, check) != n) Die("sqlite walk found a wrong count");
        });
    sqlite3_finalize(select);
    if (Shows(options, "walk")) lines.push_back(line);
  }

  // Export to a text file and import it into an empty database.
  const std::string zuvFile = options.folder + "/zuv-export.txt";
  const std::string liteFile = options.folder + "/sqlite-export.txt";
  if (Runs(options, "export")) {
    Line line{"export to a text file", n};
    Check(bulk->ClearSearch(), "ClearSearch");
    sqlite3_stmt* select = lite.Prepare("SELECT number, name, price FROM " + bulkTable + " ORDER BY id");
    repeater.Run(
        &line, noSetUp,
        [&](uint32_t, uint64_t*) {
          uint32_t count = 0;
          Check(bulk->Export(zuvFile.c_str(), ZUVString(), &count), "Export");
          if (count != n) Die("export wrote a wrong count");
        },
        [&](uint32_t, uint64_t*) {
          FILE* out = std::fopen(liteFile.c_str(), "wb");
          std::fputs("!Generated by ZUV!\r\n(I,X)Number\t(T,40,X)Name\t(N,2,X)Price\r\n", out);
          while (sqlite3_step(select) == SQLITE_ROW) {
            std::fprintf(out, "%d\t%s\t%s\r\n", sqlite3_column_int(select, 0),
                         Escape(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).c_str(),
                         reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
          }
          sqlite3_reset(select);
          std::fclose(out);
        });
    sqlite3_finalize(select);
    if (Shows(options, "export")) lines.push_back(line);
  }
  // Fresh databases each repetition.
  if (Runs(options, "import")) {
    Line line{"import from the text file (one write lock / tr.)", n};
    Database* imported = nullptr;
    sqlite3_stmt* insert = nullptr;
    repeater.Run(
        &line,
        [&](uint32_t r) {
          imported = zuv.Make(Numbered("Imported", r).c_str(), false);
          const std::string table = Numbered("imported", r);
          lite.MakeTable(table.c_str());
          if (insert) sqlite3_finalize(insert);
          insert = lite.Prepare("INSERT INTO " + table + " (number, name, price) VALUES (?, ?, ?)");
        },
        [&](uint32_t, uint64_t*) {
          uint32_t count = 0;
          Check(imported->SetLockStatus(2), "SetLockStatus");
          Check(imported->Import(zuvFile.c_str(), &count), "Import");
          Check(imported->SetLockStatus(3), "SetLockStatus");
          if (count != n) Die("import read a wrong count");
        },
        [&](uint32_t, uint64_t*) {
          std::ifstream in(liteFile, std::ios::binary);
          std::string text;
          std::getline(in, text);  // header
          std::getline(in, text);  // layout
          lite.Exec("BEGIN");
          uint32_t count = 0;
          while (std::getline(in, text) && !text.empty() && text != "\r") {
            if (text.back() == '\r') text.pop_back();
            size_t tab1 = text.find('\t'), tab2 = text.find('\t', tab1 + 1);
            std::string name = text.substr(tab1 + 1, tab2 - tab1 - 1);
            std::string price = text.substr(tab2 + 1);
            SQLiteSide::Insert(insert, std::atoi(text.c_str()), name.c_str(), price.c_str());
            ++count;
          }
          lite.Exec("COMMIT");
          if (count != n) Die("sqlite import read a wrong count");
        });
    sqlite3_finalize(insert);
    if (Shows(options, "import")) lines.push_back(line);
  }

  std::printf("records %u; one per transaction %u; checksum %llu\n", n, options.singleRecords,
              (unsigned long long)sum);
  Print(lines, options.repetitions);
  return 0;
}

}  // namespace
}  // namespace zuv

int main(int argc, char** argv) {
  zuv::Options options;
  if (argc > 1) options.records = uint32_t(std::strtoul(argv[1], nullptr, 10));
  if (options.records < 1000) options.records = 1000;
  options.lookups = options.records;
  options.singleRecords = options.records;
  std::string scratch;
  if (argc > 2) {
    options.folder = argv[2];
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-dbbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) zuv::Die("mkdtemp");
    options.folder = scratch = pattern;
  }
  if (argc > 3) options.singleRecords = uint32_t(std::strtoul(argv[3], nullptr, 10));
  if (argc > 4 && std::strcmp(argv[4], "all") != 0) {
    options.only = argv[4];
    if (zuv::LineNumber(options.only) < 0) zuv::Die("unknown line " + options.only);
  }
  if (argc > 5) options.repetitions = uint32_t(std::strtoul(argv[5], nullptr, 10));
  if (options.repetitions < 1) options.repetitions = 1;
  int status = zuv::Run(options);
  if (!scratch.empty()) std::filesystem::remove_all(scratch);
  return status;
}
