#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How one timed upload ended.
struct UploadOutcome {
    std::optional<int> status; // HTTP status of the final answer
    QByteArray answerBody;
    QString failure;           // why no answer arrived (transport, local); empty when one did
    double seconds = 0;        // from handing the upload over to its end
    std::optional<double> clientCpuSeconds;
    std::optional<double> serverCpuSeconds;

    bool succeeded() const { return failure.isEmpty() && status == 200; }
    // The Drive file the answer names.
    std::optional<QString> uploadedFileID() const;
    // One line on why it did not succeed.
    QString problem() const;
};
