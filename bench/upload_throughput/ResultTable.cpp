/*
 * Prints the finished rounds as a text table on stdout and decides whether the run as a whole
 * passed. Each round gives one row with both clients side by side; the speeds of successful
 * uploads are collected on the way and feed the medians, whose quotient is the final comparison.
 * Absent values print as "-" or "unknown", and failed uploads are named again with their reason at
 * the end, so one bad round does not hide the others.
 */
#include "ResultTable.h"

#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// No speed for a failed upload, nor for a time of zero, which cannot divide. Example: 104857600
// bytes in 2 s are 100 MiB / 2 = 50.
std::optional<double> mibPerSecond(const ClientUpload &upload, qint64 bytes)
{
    if (!upload.succeeded() || upload.outcome.seconds <= 0)
        return std::nullopt;
    return double(bytes) / kMiB / upload.outcome.seconds;
}

// Sorts its own copy, so the caller's list keeps its order. An even count averages the two middle
// values: 10, 20, 30, 50 gives (20 + 30) / 2 = 25.
std::optional<double> median(QList<double> values)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString number(std::optional<double> value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QStringLiteral("-");
}

QString mebibytes(std::optional<qint64> bytes)
{
    return bytes ? QStringLiteral("%1 MiB").arg(double(*bytes) / kMiB, 0, 'f', 1) : QStringLiteral("unknown");
}

// One client's part of a row. Time and CPU are printed for a failed upload too. The widths are
// minimums: a longer value shifts the rest of the row and is not cut.
QString cells(const ClientUpload &upload, qint64 bytes)
{
    const auto speed = mibPerSecond(upload, bytes);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(speed ? number(speed, 1) : QStringLiteral("FAILED"), 11)
        .arg(number(upload.outcome.seconds, 2), 7)
        .arg(number(upload.outcome.clientCpuSeconds, 2), 7)
        .arg(number(upload.outcome.serverCpuSeconds, 2), 9);
}

// One text covers both clients, and a hash comparison for either of them is enough to name sha256.
QString checkText(const Round &round)
{
    const bool sha256 = round.agent.sha256Compared || round.curl.sha256Compared;
    return sha256 ? QStringLiteral("size, sha256") : QStringLiteral("size");
}

} // namespace

// True for a report without rounds, as all_of is for an empty list.
bool BenchmarkReport::allSucceeded() const
{
    return std::all_of(rounds.cbegin(), rounds.cend(),
                       [](const Round &round) { return round.agent.succeeded() && round.curl.succeeded(); });
}

void printReport(const BenchmarkReport &report)
{
    QTextStream out(stdout);
    out << "upload_throughput: " << report.fileBytes << " bytes (" << double(report.fileBytes) / kMiB
        << " MiB) per upload, " << report.rounds.size() << " rounds, emulator " << report.emulatorURL << '\n';
    out << "curl: " << report.curlVersion << "\n\n";

    // The length of this heading also sets the width of the client titles and of the median cells.
    const QString clientHeader = QStringLiteral("      MiB/s       s   CPU s  emu CPU s");
    out << "round first |" << QStringLiteral(" agent").leftJustified(clientHeader.size()) << " |"
        << QStringLiteral(" curl").leftJustified(clientHeader.size()) << " | checked\n";
    out << "            |" << clientHeader << " |" << clientHeader << " |\n";

    QList<double> agentSpeeds;
    QList<double> curlSpeeds;
    for (qsizetype index = 0; index < report.rounds.size(); ++index) {
        const Round &round = report.rounds[index];
        out << QStringLiteral("%1 %2 |").arg(index + 1, 5).arg(round.agentFirst ? "agent" : "curl", 5)
            << cells(round.agent, report.fileBytes) << " |" << cells(round.curl, report.fileBytes) << " | "
            << checkText(round) << '\n';
        // Failed uploads stay out of the medians, so the two lists can differ in length and rest
        // on different rounds.
        if (const auto speed = mibPerSecond(round.agent, report.fileBytes))
            agentSpeeds.append(*speed);
        if (const auto speed = mibPerSecond(round.curl, report.fileBytes))
            curlSpeeds.append(*speed);
    }
    const auto agentMedian = median(agentSpeeds);
    const auto curlMedian = median(curlSpeeds);
    // The median takes the speed column's 11 characters and blanks fill the rest of the heading's
    // width, 38 - 11 = 27.
    out << "median      |" << number(agentMedian, 1).rightJustified(11) << QString(clientHeader.size() - 11, ' ')
        << " |" << number(curlMedian, 1).rightJustified(11) << QString(clientHeader.size() - 11, ' ') << " |\n\n";

    // Above 1 the agent was faster: medians of 90 and 100 MiB/s print 0.90. It needs both medians
    // and a curl median above zero.
    const std::optional<double> ratio =
        agentMedian && curlMedian && *curlMedian > 0 ? std::optional<double>(*agentMedian / *curlMedian) : std::nullopt;
    out << "agent/curl (medians): " << number(ratio, 2) << '\n';
    out << "agent peak memory (VmHWM of quedra-transferd): " << mebibytes(report.agentPeakBytes) << '\n';
    out << "curl peak memory (largest max RSS of its runs): " << mebibytes(report.curlLargestPeakBytes) << '\n';
    out << "emulator peak memory (VmHWM): " << mebibytes(report.emulatorPeakBytes) << '\n';
    out << "s: from handing the upload over to its answer (agent: createTask to result; curl: process start to exit)\n";
    out << "checked: every answer was 200 and the stored size equals the file's (Drive metadata); SHA-256 "
        << report.sha256Policy << '\n';

    for (qsizetype index = 0; index < report.rounds.size(); ++index) {
        const Round &round = report.rounds[index];
        // The pairs hold pointers, so the uploads and their answer bodies are not copied.
        for (const auto &[name, upload] : {std::pair{"agent", &round.agent}, std::pair{"curl", &round.curl}}) {
            if (upload->succeeded())
                continue;
            // When the transfer itself went through, the reason lies in the check of the stored
            // file; otherwise the outcome explains it.
            const QString problem = upload->outcome.succeeded() ? upload->checkProblem : upload->outcome.problem();
            out << "FAILED round " << index + 1 << ' ' << name << ": " << problem << '\n';
        }
    }
    out.flush();
}
