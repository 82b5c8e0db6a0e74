# Files kept out of the batched compiles (QL_UNITY): each defines, at file
# scope, a helper or type under a name another file of its target uses too,
# which one translation unit cannot hold twice.
set(QL_COMPILED_ALONE
  src/Shared/BKNameAndNameAndNameFormatter.cpp
  src/Shared/BKbzip2.cpp
  src/Shared/RtfWriter.cpp
  src/document/BKSoftwareUpdateChecker.cpp
  src/document/LibraryDocumentAmazonHelper.cpp
  src/document/QUFileRepairWindowController.cpp
  src/document/SoftwareUpdateSignature.cpp
  src/importexport/DelimitedTextScanner.cpp
  src/model/QUMediaPresentation.cpp
  src/platform/foundation/LocalizedStrings.cpp
  src/platform/persistence/KeyedArchiveWriter.cpp
  src/window/LibraryDocumentShelvesHelper.cpp
  tests/Shared/CSRegexTests.cpp
  tests/Shared/WindowFormatterTests.cpp
  tests/Shared/richtext/RtfWriterTests.cpp
  tests/app/ApplicationTest.cpp
  tests/catalogue-service/CatalogueCacheTest.cpp
  tests/catalogue-service/ConnectionLimitsTest.cpp
  tests/catalogue-service/ExchangeRatesTest.cpp
  tests/catalogue-service/ProductDatabaseTest.cpp
  tests/catalogue-service/ServiceHttpTest.cpp
  tests/catalogue-service/SourceAdaptersTest.cpp
  tests/catalogue/ScannedCodeTest.cpp
  tests/document/DamagedLibraryTest.cpp
  tests/document/FriendHelperTest.cpp
  tests/document/LibraryOpenErrorTest.cpp
  tests/document/LookupHelperTest.cpp
  tests/document/MediaArrayControllerTest.cpp
  tests/document/MediaCommandsLogicTest.cpp
  tests/document/ScanTest.cpp
  tests/document/ScriptingDBusTest.cpp
  tests/document/SoftwareUpdateTest.cpp
  tests/document/SpeakToFindTest.cpp
  tests/document/ui/BugReportWindowTest.cpp
  tests/document/ui/ScriptMenuTest.cpp
  tests/e2e/window/DetailsEndToEnd.cpp
  tests/e2e/window/FeedbackEndToEnd.cpp
  tests/e2e/window/LibraryWindowEndToEnd.cpp
  tests/e2e/window/SheetsEndToEnd.cpp
  tests/imaging/ImageHolderTests.cpp
  tests/importexport/ExportJudgesTest.cpp
  tests/importexport/ExportRunTest.cpp
  tests/importexport/ExportStyleSheetTest.cpp
  tests/importexport/FlatFileImportMappingTest.cpp
  tests/importexport/FlatFileImportTest.cpp
  tests/kit/BluezMock.cpp
  tests/lookup/CurrencyTest.cpp
  tests/lookup/FetchTest.cpp
  tests/lookup/RequestUrlTest.cpp
  tests/model/MigrationManagerTest.cpp
  tests/model/gui/RichTextContainerTest.cpp
  tests/platform/contacts/VCardTest.cpp
  tests/platform/imageio/ImageReadingTests.cpp
  tests/platform/imageio/Jpeg2000Tests.cpp
  tests/platform/persistence/ArrayControllerTest.cpp
  tests/platform/persistence/LongUnitOfWorkTest.cpp
  tests/platform/persistence/PredicateTest.cpp
  tests/shelfview/CoverViewTest.cpp
  tests/window/LibraryWindowActionsTest.cpp
  tests/window/MediaCommandsTest.cpp
  tests/window/MediaTableTest.cpp
  tests/window/ReviewsSynopsesTest.cpp
  tests/window/SmallViewsTest.cpp
)

# ql_compile_alone(files...): paths relative to the project; marks them in
# every folder of the project, since a target may name a file of another
# folder among its sources.
function(ql_compile_alone)
  if(NOT ARGN)
    return()
  endif()
  set(folders "")
  set(queue ${PROJECT_SOURCE_DIR})
  while(queue)
    list(POP_FRONT queue folder)
    list(APPEND folders ${folder})
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND queue ${subfolders})
  endwhile()
  list(TRANSFORM ARGN PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE files)
  set_source_files_properties(${files} DIRECTORY ${folders} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
