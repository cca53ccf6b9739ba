# Tests of the design system's theme, icons, fonts and shared components.
#
# How a test (or the app) uses the Talvo.Design QML module, which is a static
# library with a static QML plugin:
#   1. link both the library and its plugin:
#        talvo_add_test(tst_x SOURCES tst_x.cpp LIBS talvo_design talvo_designplugin Qt6::Quick)
#   2. in one .cpp of the executable:
#        #include <QtQml/qqmlextensionplugin.h>
#        Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
#   3. after the QGuiApplication exists and before any view: talvo::loadFonts()
#      (fonts.h); in a QtTest use QTEST_MAIN with an initTestCase() that calls it.
#   4. before loading QML: talvo::setUpDesign(&engine) (designsetup.h); it adds
#      "qrc:/" to the import paths (Qt 6.4 does not look there; the module's
#      qmldir is qrc:/Talvo/Design/qmldir) and the icon image providers.
#   See tst_designcomponents.cpp (the Scene helper) for a small view fixture.
# View tests set QT_QPA_PLATFORM=offscreen (talvo_add_test does) and write their
# screenshots under $TALVO_TEST_OUTPUT_DIR, or the test's build folder.
if(NOT TARGET talvo_design)
  return()
endif()

talvo_add_test(tst_designtheme SOURCES tst_designtheme.cpp LIBS talvo_design Qt6::Gui)
talvo_add_test(tst_designicons SOURCES tst_designicons.cpp LIBS talvo_design talvo_designplugin Qt6::Quick)
if(TARGET talvo_fakeservice)
  talvo_add_test(tst_designlogotile SOURCES tst_designlogotile.cpp LIBS talvo_design talvo_fakeservice Qt6::Quick)
endif()
talvo_add_test(tst_designimages SOURCES tst_designimages.cpp LIBS talvo_design talvo_fakeservice Qt6::Quick)
talvo_add_test(tst_designcomponents SOURCES tst_designcomponents.cpp LIBS talvo_design talvo_designplugin Qt6::Quick)
if(TARGET talvo_fakeservice)
  talvo_add_test(tst_designgallery SOURCES tst_designgallery.cpp
                 LIBS talvo_design talvo_designplugin talvo_fakeservice Qt6::Quick)
  target_compile_definitions(tst_designgallery PRIVATE TALVO_DESIGN_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
endif()
