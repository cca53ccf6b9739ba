// The PDF module (see pdfkit.h): built as libtalvo_pdfkit.so, the only code
// of ours that uses Qt PDF.

#include "pdfkit.h"

#include <QPdfDocument>
#include <QPdfPageRenderer>

namespace talvo::pdf {

namespace {

class QtDocument final : public Document {
public:
    explicit QtDocument(Rendered rendered) : m_rendered(std::move(rendered)) {}

    bool load(const QString &path)
    {
        if (m_document.load(path) != QPdfDocument::Error::None || m_document.pageCount() <= 0)
            return false;
        m_renderer.setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
        m_renderer.setDocument(&m_document);
        QObject::connect(&m_renderer, &QPdfPageRenderer::pageRendered, &m_renderer,
                         [this](int, QSize, const QImage &image, QPdfDocumentRenderOptions, quint64 request) {
                             m_rendered(request, image);
                         });
        return true;
    }

    int pageCount() const override { return m_document.pageCount(); }
    QSizeF pagePointSize(int page) const override { return m_document.pagePointSize(page); }
    quint64 request(int page, QSize size) override { return m_renderer.requestPage(page, size); }

private:
    Rendered m_rendered;
    QPdfDocument m_document;
    // Goes first: it waits for its thread, which reads the document.
    QPdfPageRenderer m_renderer;
};

std::unique_ptr<Document> open(const QString &path, Rendered rendered)
{
    auto document = std::make_unique<QtDocument>(std::move(rendered));
    if (!document->load(path))
        return nullptr;
    return document;
}

constexpr Functions functions{open};

} // namespace

} // namespace talvo::pdf

extern "C" __attribute__((visibility("default"))) const talvo::pdf::Functions *talvo_pdf_kit_v1()
{
    return &talvo::pdf::functions;
}
