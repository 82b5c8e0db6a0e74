#include "PdfJoiner.h"

#include <QDebug>
#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <memory>
#include <vector>

namespace PdfJoiner {

bool join(const QStringList& parts, const QString& target, const std::atomic_bool& cancelled)
{
    QFile::remove(target);
    if (parts.isEmpty())
        return false;
    try {
        QPDF joined;
        joined.emptyPDF();
        QPDFPageDocumentHelper pages(joined);
        // The parts are read as their pages are written, so they stay open
        // until the end.
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const QString& part : parts) {
            if (cancelled.load())
                return false;
            auto source = std::make_unique<QPDF>();
            source->setSuppressWarnings(true);
            const QByteArray partName = QFile::encodeName(part);
            source->processFile(partName.constData());
            if (sources.empty()) {
                QPDFObjectHandle info = source->getTrailer().getKey("/Info");
                if (info.isIndirect())
                    joined.getTrailer().replaceKey("/Info", joined.copyForeignObject(info));
            }
            // A page of another document is copied with what it uses.
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages())
                pages.addPage(page, false);
            sources.push_back(std::move(source));
        }
        if (cancelled.load())
            return false;
        // The writer keeps the name, not a copy of it.
        const QByteArray targetName = QFile::encodeName(target);
        QPDFWriter writer(joined, targetName.constData());
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
    } catch (const std::exception& error) {
        qWarning().noquote() << "Joining PDF files failed:" << error.what();
        QFile::remove(target);
        return false;
    }
    if (cancelled.load()) {
        QFile::remove(target);
        return false;
    }
    return true;
}

}  // namespace PdfJoiner
