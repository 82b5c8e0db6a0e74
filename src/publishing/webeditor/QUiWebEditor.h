#pragma once

#include "Error.h"
#include "QUiWebDomain.h"
#include "WebEditorXml.h"

#include <QString>
#include <QStringList>

// Where the web-site editor and its domain are on this computer, as the
// user's preferences say, and the domain's index kept for the process.
//
// The editor has no Linux build: a user who moved a site over keeps its
// domain in a folder of their choice, and may name a program that stands
// for the editor (it is quit before a publish and started after it).
// Main thread only.
namespace QUiWebEditor {

// The folders searched for "Domain.sites2", in order (a list of strings);
// unset, the user's data folder / "iWeb".
inline const QString DomainSearchFoldersKey = QStringLiteral("iWebDomainSearchFolders");
// The editor's program (a string path); unset or empty for none. Its
// themes are in the folder "Themes" beside it.
inline const QString ApplicationPathKey = QStringLiteral("iWebApplicationPath");

QStringList defaultDomainSearchFolders();
QStringList domainSearchFolders();
void setDomainSearchFolders(const QStringList& folders);

// The program's path when a file exists there, else empty.
QString pathToiWebApplication();
void setApplicationPath(const QString& path);
bool iWebIsInstalled();
// "<program's folder>/Themes/<theme>.webtheme"; empty without the program.
QString themePath(const QString& themeName);

// The domain for the current search folders. The path of a current
// domain is kept until dropCaches().
QUiWebDomain::Location domain();

// The domain's index, read on first use and kept; read again when its
// files change on disk. Null when there is no current domain or it cannot
// be used (`error` then says why, once per reading).
WebEditorXml::Doc* sharedIndexDocument(Error* error = nullptr);
// After a publish has written the index: the copy it wrote becomes the
// kept one.
void replaceSharedIndexDocument(WebEditorXml::DocPtr written);
// Forgets the domain path and the index (the application became active,
// or a preference changed).
void dropCaches();

}  // namespace QUiWebEditor
