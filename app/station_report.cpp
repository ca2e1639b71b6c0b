/*
 * Builds the supervisor's report from figures already gathered from the journal, in two forms:
 * plain text and a single HTML page. heading() and sections() turn a ReportQuery and ReportFigures
 * into two heading lines and five Section tables. reportText lays those tables out with padded
 * columns. reportPage renders the same tables as HTML and adds three SVG charts between them.
 * Ledger text goes through shown() before it reaches any cell, and everything on the page also
 * goes through html(). reportPage picks the sections by position, so their order in sections()
 * must stay fixed.
 */
#include "station_report.h"

#include <algorithm>
#include <cstdio>

#include "vendor/cp1252.h"

namespace {

// One of the report's tables, the same in the text and on the page.
struct Section {
    std::string title;
    std::vector<std::string> header;
    std::string align;  // per column: 'l' or 'r'
    std::vector<std::vector<std::string>> rows;
    std::string none;   // said where it has no row
};

// Ledger-supplied text with its control bytes as \xNN, so it can't steer a
// terminal or break a line.
std::string shown(const std::string& bytes) {
    return escapedControls(bytes.data(), bytes.size());
}

// The first-pass yield in whole percent, rounded.
int64_t yieldPercent(const ReportCounts& c) {
    return wholePercent(c.firstPassed, c.firstAttempts);
}

std::string yield(const ReportCounts& c) {
    // A station or shift with no first attempt shows "-" instead of a percentage. Otherwise the
    // percentage is followed by its counts, as in "94% (47 of 50)".
    if (c.firstAttempts == 0) return "-";
    return std::to_string(yieldPercent(c)) + "% (" + std::to_string(c.firstPassed) + " of " +
           std::to_string(c.firstAttempts) + ")";
}

std::vector<std::string> countCells(const std::string& shift, const std::string& station, const ReportCounts& c) {
    // Nine cells in the order of the counts section's header and its "llrrrrrrr" alignment, so all
    // three must change together.
    return {shift, station, std::to_string(c.bridges), std::to_string(c.pass), std::to_string(c.fail),
            std::to_string(c.refused), std::to_string(c.seenAgain), std::to_string(c.reworks), yield(c)};
}

std::string shiftList(const ReportQuery& query) {
    // A single start at 0 reads as one shift a day.
    if (query.shifts.size() == 1 && query.shifts[0] == 0) return "one a day from 00:00";
    std::string list;
    // Each start is formatted by reportMinute, and only the part after its first 11 characters is
    // kept. Starts are joined with commas.
    for (int start : query.shifts) list += (list.empty() ? "" : ", ") + reportMinute(start).substr(11);
    return "starting " + list;
}

std::vector<std::string> heading(const std::string& ledger, const ReportQuery& query, const ReportFigures& f) {
    // An open end shows the time of the first (or last) row, marked as such. With no rows it shows
    // only the words, and f.first and f.last are not read.
    const std::string from = query.from != ReportQuery::open ? reportMinute(query.from)
                             : f.rows > 0                   ? reportMinute(f.first) + " (the first row)"
                                                            : "the first row";
    const std::string to = query.to != ReportQuery::open ? reportMinute(query.to)
                           : f.rows > 0                 ? reportMinute(f.last) + " (the last row)"
                                                        : "the last row";
    // The ledger name passes through shown() like any other ledger text. On the page the two lines
    // become the title and heading and the paragraph under it.
    return {"report of " + shown(ledger), "from " + from + " to " + to + ", UTC; " + std::to_string(f.rows) +
                                               " rows; shifts " + shiftList(query)};
}

std::vector<Section> sections(const ReportQuery& query, const ReportFigures& f) {
    std::vector<Section> all;
    Section counts = {"bridges by shift and station",
                      {"shift", "station", "bridges", "PASS", "FAIL", "REFUSED", "seen again", "reworks",
                       "first-pass yield"},
                      "llrrrrrrr", {}, "no bridge"};
    // Relies on byShift keeping every key of one shift together, ordered by shift. The outer loop
    // picks a shift and the inner loop consumes its entries, skipping the total. The total is
    // stored under the empty station name and looked up separately, so it always follows the
    // shift's per-station rows.
    for (auto at = f.byShift.begin(); at != f.byShift.end();) {
        const int64_t shift = at->first.shift;
        const std::string when = reportMinute(shift);
        for (; at != f.byShift.end() && at->first.shift == shift; ++at) {
            if (!at->first.station.empty()) counts.rows.push_back(countCells(when, shown(at->first.station), at->second));
        }
        const auto total = f.byShift.find({shift, ""});
        if (total != f.byShift.end()) counts.rows.push_back(countCells(when, "all", total->second));
    }
    // After all shifts come one row per station over the whole span, then the overall total. The
    // total is left out when the table has no row at all, so the section says "no bridge".
    for (const auto& s : f.byStation) counts.rows.push_back(countCells("whole span", shown(s.first), s.second));
    if (!counts.rows.empty()) counts.rows.push_back(countCells("whole span", "all", f.all));
    all.push_back(counts);

    Section failures = {"FAIL and REFUSED by step and status",
                        {"result", "step", "status", "count", "times", "most frequent details"},
                        "lllrrl", {}, "none"};
    // A failure gives one row per detail. The first row carries result, step, status and count;
    // the rest leave them blank and read as continuations. A failure with no details adds no row.
    for (const ReportFailure& failure : f.failures) {
        for (size_t i = 0; i < failure.details.size(); ++i) {
            const bool first = i == 0;
            failures.rows.push_back({first ? failure.result : "", first ? shown(failure.step) : "",
                                     first ? shown(failure.status) : "", first ? std::to_string(failure.count) : "",
                                     std::to_string(failure.details[i].second), shown(failure.details[i].first)});
        }
    }
    all.push_back(failures);

    Section ranges = {"ranges",
                      {"range", "first", "last", "next", "used", "left", "taken in span", "runs out"},
                      "lrrrrrrl", {}, "no range"};
    for (const ReportRange& r : f.ranges) {
        int64_t when = 0;
        // A used-up range says so without asking runsOut. Otherwise runsOut either fills when with
        // a projected time or returns false, shown as no take in the span.
        const std::string out = r.range.left() == 0        ? "used up"
                                : runsOut(query, f, r, &when) ? reportMinute(when) + " at this rate"
                                                             : "no take in the span";
        // used is next minus first: a range from 1000 with next 1250 has used 250. next shows as
        // "-" once nothing is left.
        ranges.rows.push_back({shown(r.range.name) + (r.range.rehearsal ? " (rehearsal)" : ""),
                               std::to_string(r.range.first), std::to_string(r.range.last),
                               r.range.left() == 0 ? "-" : std::to_string(r.range.next),
                               std::to_string(r.range.next - r.range.first), std::to_string(r.range.left()),
                               std::to_string(r.taken), out});
    }
    all.push_back(ranges);

    Section anomalies = {"anomalies", {"time", "station", "kind", "what"}, "llll", {}, "none"};
    for (const ReportAnomaly& a : reportAnomalies(f)) {
        // time and kind go in as they are. station and what are ledger text and pass through
        // shown().
        anomalies.rows.push_back({a.time, shown(a.station), a.kind, shown(a.what)});
    }
    all.push_back(anomalies);

    Section hours = {"bridges per hour", {"hour", "PASS", "FAIL", "REFUSED", "seen again"}, "lrrrr", {}, "none"};
    for (const auto& h : f.hours) {
        hours.rows.push_back({reportMinute(h.first), std::to_string(h.second.pass), std::to_string(h.second.fail),
                              std::to_string(h.second.refused), std::to_string(h.second.seenAgain)});
    }
    all.push_back(hours);
    return all;
}

// --- text ---------------------------------------------------------------------------

std::string textTable(const Section& s) {
    std::string text = s.title + "\n";
    // A table with no row prints its title and its none text, with no header.
    if (s.rows.empty()) return text + "  " + s.none + "\n";
    // Each column is as wide as its longest cell or header. A "count" header over "3" and "12"
    // makes the column 5 wide, so a right-aligned "12" becomes "   12".
    std::vector<size_t> widths(s.header.size());
    for (size_t c = 0; c < widths.size(); ++c) widths[c] = s.header[c].size();
    for (const auto& row : s.rows) {
        for (size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    const auto line = [&](const std::vector<std::string>& cells) {
        // The leading space plus one before each cell indents rows by two. The space after every
        // cell but the last makes each gap between columns two wide. Trailing blanks from padding
        // a left-aligned last column are trimmed.
        std::string out = " ";
        for (size_t c = 0; c < cells.size(); ++c) {
            const std::string pad(widths[c] - cells[c].size(), ' ');
            out += " " + (s.align[c] == 'r' ? pad + cells[c] : cells[c] + pad);
            out += c + 1 < cells.size() ? " " : "";
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    text += line(s.header);
    for (const auto& row : s.rows) text += line(row);
    return text;
}

// --- the page -----------------------------------------------------------------------

// Text for HTML: its markup characters as entities, its bytes as UTF-8.
std::string html(const std::string& text) {
    std::string out;
    // Markup characters become entities before the conversion. The entities are ASCII, which
    // CP1252 and UTF-8 share, so the conversion leaves them intact.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return utf8FromCp1252(out);
}

std::string htmlTable(const Section& s) {
    std::string out = "<h2>" + html(s.title) + "</h2>\n";
    // Class n right-aligns a cell through the page's style, matching the text table's 'r'.
    if (s.rows.empty()) return out + "<p class=\"none\">" + html(s.none) + "</p>\n";
    out += "<table>\n<tr>";
    for (size_t c = 0; c < s.header.size(); ++c) {
        out += std::string(s.align[c] == 'r' ? "<th class=\"n\">" : "<th>") + html(s.header[c]) + "</th>";
    }
    out += "</tr>\n";
    for (const auto& row : s.rows) {
        out += "<tr>";
        for (size_t c = 0; c < row.size(); ++c) {
            out += std::string(s.align[c] == 'r' ? "<td class=\"n\">" : "<td>") + html(row[c]) + "</td>";
        }
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

// SVG coordinates and sizes with one decimal, for example 338.4.
std::string number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A rectangle; `title` shows when the pointer rests on it. Those of the
// figures (not the axes or the legend) are of class "bar".
std::string rect(double x, double y, double w, double h, const char* colour, const std::string& title,
                 bool bar = false) {
    return std::string(bar ? "<rect class=\"bar\" x=\"" : "<rect x=\"") + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
           number(h) + "\" fill=\"" + colour + "\"><title>" + html(title) + "</title></rect>";
}

std::string label(double x, double y, const std::string& text, const char* anchor = "start") {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\">" + html(text) +
           "</text>";
}

const char* const outcomeColours[] = {"#2e7d32", "#c62828", "#ef6c00", "#757575"};
const char* const outcomeNames[] = {"PASS", "FAIL", "REFUSED", "seen again"};

// The outcomes `first` to `last` (exclusive) with their colours.
std::string legend(double x, double y, size_t first, size_t last) {
    std::string out;
    for (size_t i = first; i < last; ++i) {
        // Entries sit 110 units apart. Each swatch is 10 units square, with its bottom on the
        // label's baseline y.
        const double at = x + (i - first) * 110.0;
        out += rect(at, y - 10, 10, 10, outcomeColours[i], outcomeNames[i]) + label(at + 14, y, outcomeNames[i]);
    }
    return out;
}

std::string svg(const std::string& name, double width, double height, const std::string& body) {
    return "<figure><svg role=\"img\" aria-label=\"" + html(name) + "\" viewBox=\"0 0 " + number(width) + " " +
           number(height) + "\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" xmlns=\"http://www.w3.org/2000/svg\">" + body + "</svg><figcaption>" + html(name) +
           "</figcaption></figure>\n";
}

// Bridges per hour, each hour's bar stacked by outcome.
std::string hoursChart(const ReportFigures& f) {
    // most starts at 1, so an empty chart or one of all-zero hours never divides by zero. It ends
    // as the tallest stacked hour, which fills the whole 160-unit plot.
    int64_t most = 1;
    for (const auto& h : f.hours) most = std::max(most, h.second.pass + h.second.fail + h.second.refused + h.second.seenAgain);
    const double bar = 18, gap = 6, left = 40, top = 30, plot = 160;
    // Each hour takes a 24-unit column. 30 hours make 40 + 720 + 20 = 780 units wide, and 17 hours
    // or fewer keep the 480 minimum.
    const double width = std::max(480.0, left + f.hours.size() * (bar + gap) + 20);
    std::string body = legend(left, 16, 0, 4) + label(left - 6, top + 10, std::to_string(most), "end") +
                       label(left - 6, top + plot, "0", "end") +
                       rect(left, top + plot, width - left - 10, 1, "#000", "");
    double x = left + gap;
    for (const auto& h : f.hours) {
        const int64_t parts[] = {h.second.pass, h.second.fail, h.second.refused, h.second.seenAgain};
        double y = top + plot;
        for (size_t i = 0; i < 4; ++i) {
            // Zero parts are skipped so no empty rectangle carries a tooltip. The rest stack
            // upward from the baseline in outcome order: with most 40, 30 PASS rise 120 units.
            if (parts[i] == 0) continue;
            const double height = plot * parts[i] / most;
            y -= height;
            body += rect(x, y, bar, height, outcomeColours[i],
                         reportMinute(h.first) + ": " + std::to_string(parts[i]) + " " + outcomeNames[i], true);
        }
        x += bar + gap;
    }
    if (f.hours.empty()) body += label(left + gap, top + plot - 6, "none");
    // After the loop, x is one column past the last bar, so x - bar - gap is that bar's left edge.
    // With one hour, both labels show the same time on two lines.
    if (!f.hours.empty()) {
        // The first hour under its bar, the last under its own a line lower.
        body += label(left + gap, top + plot + 16, reportMinute(f.hours.begin()->first)) +
                label(x - bar - gap, top + plot + 32, reportMinute(f.hours.rbegin()->first));
    }
    // The height leaves 40 units under the baseline for the two time labels.
    return svg("bridges per hour by outcome", width, top + plot + 40, body);
}

using Bars = std::vector<std::pair<std::string, std::vector<int64_t>>>;

// Horizontal bars, one per name, up to `most`, each stacked of its parts in
// the outcomes' colours from `colour` on; `unit` after each total ("%"),
// where a legend says nothing.
std::string barChart(const std::string& name, const Bars& bars, int64_t most, size_t colour, const std::string& unit) {
    // The plot is 360 units wide starting at x 170. The space to its left holds names of up to 24
    // characters; a longer name keeps 23 and ends in ~.
    const double left = 170, top = 30, row = 22, plot = 360;
    // Every bar is taken to have as many parts as the first. The legend shows outcomes colour up
    // to colour + parts.
    const size_t parts = bars.empty() ? 0 : bars[0].second.size();
    // A unit, as on the yield chart, replaces the legend.
    std::string body = unit.empty() ? legend(left, 16, colour, colour + parts) : "";
    double y = top;
    for (const auto& b : bars) {
        body += label(left - 6, y + 13, b.first.size() > 24 ? b.first.substr(0, 23) + "~" : b.first, "end");
        double x = left;
        int64_t total = 0;
        for (size_t i = 0; i < b.second.size(); ++i) {
            // most == 0 draws nothing instead of dividing by zero. With most 100, a 94% yield is
            // 338.4 units long.
            const double w = most == 0 ? 0 : plot * b.second[i] / most;
            if (w > 0) {
                body += rect(x, y, w, row - 6, outcomeColours[colour + i], b.first + ": " + std::to_string(b.second[i]),
                             true);
            }
            x += w;
            total += b.second[i];
        }
        // The total follows the end of the stack, with the unit, such as "94%".
        body += label(x + 4, y + 13, std::to_string(total) + unit);
        y += row;
    }
    if (bars.empty()) body += label(left + 6, top + 13, "none");
    // The vertical axis spans all rows, or one row's height when there is none.
    body += rect(left, top - 4, 1, std::max(row, y - top) + 4, "#000", "");
    return svg(name, left + plot + 60, std::max(y, top + row) + 10, body);
}

// Besides layout, class n right-aligns number cells. The print rules keep headings with their
// tables, keep tables and figures whole on a page, and keep the chart colours when printing.
const char style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#111}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.6em;border-bottom:1px solid #999}"
    "table{border-collapse:collapse;font-size:.9em}th,td{padding:.15em .6em;text-align:left;vertical-align:top}"
    "th{border-bottom:1px solid #555}tr:nth-child(even) td{background:#f2f2f2}.n{text-align:right}"
    "figure{margin:1em 0}figcaption{font-size:.85em;color:#444}svg text{font-size:11px;fill:#222}"
    ".none{color:#555}"
    "@media print{body{margin:0;font-size:10pt}h2{break-after:avoid}table,figure{break-inside:avoid}"
    "tr:nth-child(even) td{background:none}svg{max-width:100%;height:auto}"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}";

}  // namespace

std::string reportText(const std::string& ledger, const ReportQuery& query, const ReportFigures& figures) {
    std::string text;
    // The two heading lines, then each section after a blank line.
    for (const std::string& line : heading(ledger, query, figures)) text += line + "\n";
    for (const Section& s : sections(query, figures)) text += "\n" + textTable(s);
    return text;
}

std::string reportPage(const std::string& ledger, const ReportQuery& query, const ReportFigures& figures) {
    const std::vector<std::string> head = heading(ledger, query, figures);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                       html(head[0]) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n<h1>" +
                       html(head[0]) + "</h1>\n<p>" + html(head[1]) + "</p>\n";
    // Stations without a first attempt have no yield and get no bar.
    Bars yields;
    for (const auto& s : figures.byStation) {
        if (s.second.firstAttempts > 0) yields.push_back({shown(s.first), {yieldPercent(s.second)}});
    }
    Bars steps;  // FAIL and REFUSED per step
    int64_t most = 0;
    // Failures that share a step, after escaping, merge into one bar. Index 0 counts FAIL and
    // index 1 every other result; they are drawn in the FAIL and REFUSED colours. most ends as the
    // largest bar total, the chart's full length.
    for (const ReportFailure& failure : figures.failures) {
        // An empty step still gets a visible name.
        const std::string step = failure.step.empty() ? "(no step)" : shown(failure.step);
        auto at = std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.first == step; });
        if (at == steps.end()) at = steps.insert(steps.end(), {step, {0, 0}});
        at->second[failure.result == resultFail ? 0 : 1] += failure.count;
        most = std::max(most, at->second[0] + at->second[1]);
    }
    const std::vector<Section> all = sections(query, figures);
    // all[0] to all[4] are counts, failures, ranges, anomalies and hours, in the order sections()
    // pushes them. Each chart follows the table it summarises.
    page += htmlTable(all[0]) + barChart("first-pass yield per station", yields, 100, 0, "%");
    page += htmlTable(all[1]) + barChart("FAIL and REFUSED by step", steps, most, 1, "");
    page += htmlTable(all[2]) + htmlTable(all[3]) + htmlTable(all[4]) + hoursChart(figures);
    return page + "</body>\n</html>\n";
}
