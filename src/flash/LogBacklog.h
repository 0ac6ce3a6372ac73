#pragma once

#include <QFile>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace flash {

// The lines a unit log held when the program started, read batch by batch, so that those the
// database does not have yet can be sent before the new ones. A line written before lines had
// an id gets one made from its bytes (the same at every start) and this station's host name.
class LogBacklog {
public:
    struct Line {
        std::string id;   // the UUID as text, without braces
        std::string json; // the line as it goes to the database
    };

    // Reads `path` up to its size now, counting its lines; false with `error` when it
    // cannot be read.
    bool open(const QString &path, std::string &error);

    // Up to `most` further lines, in the log's order; empty at the end. A line that is no
    // unit's record (cut short by a power cut, edited by hand) is passed over and counted.
    std::vector<Line> next(std::size_t most);

    // The lines not read by next() yet.
    std::size_t linesLeft() const { return m_linesLeft; }
    // The lines passed over so far.
    std::size_t linesPassedOver() const { return m_passedOver; }

    // The line as it goes to the database, or empty when it is no unit's record.
    static Line normalized(const QByteArray &line);

private:
    QFile m_file;
    qint64 m_end = 0;
    std::size_t m_linesLeft = 0;
    std::size_t m_passedOver = 0;
};

} // namespace flash
