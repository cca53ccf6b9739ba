#pragma once

#include <QList>

#include <algorithm>

namespace talvo {

// A list kept in chunks of at most `ChunkSize` elements, for long lists that
// change anywhere, one element at a time: inserting or removing in the middle
// moves the elements of one chunk, not every element after it. Reaching an
// element walks the chunk sizes from the nearer end.
template<typename T, qsizetype ChunkSize = 256>
class ChunkedList {
public:
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    const T &at(qsizetype i) const
    {
        const auto [c, k] = locate(i);
        return m_chunks.at(c).at(k);
    }
    T &operator[](qsizetype i)
    {
        const auto [c, k] = locate(i);
        return m_chunks[c][k];
    }
    const T &constLast() const { return m_chunks.constLast().constLast(); }

    void clear()
    {
        m_chunks.clear();
        m_size = 0;
    }

    // Inserts before element `i` (at the end when `i` is the size).
    void insert(qsizetype i, const T &value)
    {
        i = std::clamp<qsizetype>(i, 0, m_size);
        if (m_chunks.isEmpty())
            m_chunks.append(newChunk());
        qsizetype c = 0, k = 0;
        if (i == m_size) {
            c = m_chunks.size() - 1;
            k = m_chunks.at(c).size();
        } else {
            std::tie(c, k) = locate(i);
        }
        QList<T> &chunk = m_chunks[c];
        chunk.insert(k, value);
        ++m_size;
        if (chunk.size() > ChunkSize) {
            // Split in halves: the second half becomes the next chunk.
            QList<T> rest = newChunk();
            rest.append(chunk.constBegin() + ChunkSize / 2, chunk.constEnd());
            chunk.resize(ChunkSize / 2);
            m_chunks.insert(c + 1, std::move(rest));
        }
    }
    void append(const T &value) { insert(m_size, value); }

    void removeAt(qsizetype i)
    {
        const auto [c, k] = locate(i);
        m_chunks[c].removeAt(k);
        --m_size;
        if (m_chunks.at(c).isEmpty())
            m_chunks.removeAt(c);
    }
    void remove(qsizetype i, qsizetype n)
    {
        while (n-- > 0)
            removeAt(i);
    }

    // Moves element `from` so that it ends up at `to`.
    void move(qsizetype from, qsizetype to)
    {
        if (from == to)
            return;
        const T value = at(from);
        removeAt(from);
        insert(to, value);
    }

    QList<T> toList() const
    {
        QList<T> out;
        out.reserve(m_size);
        for (const QList<T> &chunk : m_chunks)
            out.append(chunk);
        return out;
    }

private:
    // A chunk grows to one more than its size before it splits: room for
    // that from the start, so that filling it never reallocates.
    static QList<T> newChunk()
    {
        QList<T> chunk;
        chunk.reserve(ChunkSize + 1);
        return chunk;
    }

    // The chunk holding element `i` and its place there.
    std::pair<qsizetype, qsizetype> locate(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < m_size);
        if (i < m_size / 2) {
            qsizetype c = 0;
            while (i >= m_chunks.at(c).size()) {
                i -= m_chunks.at(c).size();
                ++c;
            }
            return {c, i};
        }
        qsizetype c = m_chunks.size() - 1;
        qsizetype from = m_size - m_chunks.at(c).size();
        while (i < from) {
            --c;
            from -= m_chunks.at(c).size();
        }
        return {c, i - from};
    }

    QList<QList<T>> m_chunks;
    qsizetype m_size = 0;
};

} // namespace talvo
