#include "ui/Media.h"

#include "media/CategoryModel.h"
#include "media/Commands.h"
#include "media/Messages.h"
#include "media/PhoneListing.h"
#include "media/Save.h"
#include "media/TransferWorker.h"
#include "media/Upload.h"
#include "phone/Captions.h"
#include "phone/ConnectionWatch.h"
#include "phone/PhoneChoice.h"
#include "phone/PhoneText.h"
#include "phone/StatusText.h"
#include "phone/TransferCalls.h"
#include "ui/Accessibility.h"
#include "ui/Application.h"
#include "ui/BusyCursor.h"
#include "ui/CommandLine.h"
#include "ui/IconHide.h"
#include "ui/Image.h"
#include "ui/LineBreaks.h"
#include "ui/ListBox.h"
#include "ui/Panel.h"
#include "ui/PlatformChoice.h"
#include "ui/ProgressLine.h"
#include "ui/SingleInstance.h"
#include "ui/Translations.h"
#include "ui/WindowMover.h"
#include "ui/XPLabel.h"

#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

TOne *One = nullptr;

namespace
{

QFont windowFont(const char *family, int pixelSize, bool bold)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QColor bgr(quint32 value)
{
    return TXPLabel::fromBgr(value);
}

void place(QWidget *widget, const Layout::Geometry &g, int edge = 0)
{
    widget->setGeometry(g.left + edge, g.top + edge, g.width, g.height);
}

// The category's filter as Qt's: the name stays what the user sees, and the patterns go in a
// trailing group that the dialog hides.
QString qtFilter(MediaCategory category)
{
    QString patterns = QString::fromLatin1(categoryInfo(category).patterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return filterName(category) + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

QString note(const char *source)
{
    return Messages::text(source);
}

// The summary writes its captions after the source prefixes; the window shows the person's.
QString statusCaption(const char *prefix, const QByteArray &caption)
{
    return Layout::text(prefix) + PhoneText::decode(caption.mid(int(qstrlen(prefix))));
}

// Up to this long a transfer shows no bar: a quick upload looks as it always did.
constexpr int kQuietMs = 500;
// How often the bar follows the transfer.
constexpr int kProgressMs = 100;
// How long closing waits for the library to let go of a stopped transfer.
constexpr int kCloseWaitMs = 2000;

// The commands that use the phone, which wait while a transfer runs.
constexpr std::array<Layout::LabelId, 5> kPhoneCommands{
    {Layout::ReadPhLab, Layout::LoadLab, Layout::DelLab, Layout::UpdateLab, Layout::CloseLab}};

// Where the window system cuts no outline out of a window, the skin's key colour turns clear
// in a translucent window; the mask stays for input.
bool cutsOutByAlpha()
{
    return PlatformChoice::onWayland();
}

// A command's caption sits on its button in the skin: a translated one, longer or shorter,
// keeps the centre the source caption has there.
void keepCentre(TXPLabel *label, const char *source)
{
    const QString shown = label->Caption();
    if (shown == QString::fromUtf8(source))
        return;
    const QFontMetrics metrics(label->font());
    const int sourceWidth = metrics.size(Qt::TextShowMnemonic, QString::fromUtf8(source)).width();
    const int shownWidth = metrics.size(Qt::TextShowMnemonic, shown).width();
    label->move(label->x() + (sourceWidth - shownWidth) / 2, label->y());
}

QString introText()
{
    QStringList lines;
    for (const char *line : Layout::kIntroLines)
        lines << Layout::text(line);
    return lines.join(QLatin1Char('\r'));
}

} // namespace

TOne::TOne(QWidget *parent) : QWidget(parent)
{
    One = this;
    // Before any control exists: readers are given our own view of each.
    Accessibility::install();
    // First of all: the library may call the connection procedure as soon as it is handed it.
    m_watch = new ConnectionWatch(this);
    setUpWindow();
    // Created in stacking order: later controls lie over earlier ones.
    buildSkin();
    buildCaptions();
    buildListPanel();
    buildProgressLine();
    connectCommands();
    buildNonVisual();
    placeOnScreen();
    FormCreate();
    startTimers();
}

TOne::~TOne()
{
    // A newer window may already be the program's one.
    if (One == this)
        One = nullptr;
}

void TOne::setUpWindow()
{
    using namespace Layout;
    // The layout names classic Windows faces; draw them with a metric-compatible font.
    for (const char *family : {kFontFamily, kIntroFontFamily})
        QFont::insertSubstitution(QString::fromLatin1(family), QStringLiteral("Liberation Sans"));
    setObjectName(QStringLiteral("One"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(TApplication::title());
    setFixedSize(kWindow.width, kWindow.height);
    setFont(windowFont(kFontFamily, kWindowFontPx, false));
    // A Wayland mask only limits input: the cut-out corners are drawn, so they must be clear.
    if (cutsOutByAlpha())
        setAttribute(Qt::WA_TranslucentBackground);
}

void TOne::buildSkin()
{
    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    place(Image1, Layout::kWindow);
    Image1->loadAsset(QString::fromLatin1(Layout::kSkinAsset));
    if (cutsOutByAlpha())
        Image1->cutOut(bgr(Layout::kKeyColor));
    m_mover = new WindowMover(this, Image1);
    connect(Image1, &TImage::mouseDown, this, &TOne::Image1MouseDown);
}

void TOne::buildCaptions()
{
    using Layout::kBlueMarkers;
    using Layout::kRedMarkers;
    HintLab = makeLabel(Layout::HintLab, this);
    ConnLab = makeLabel(Layout::ConnLab, this);
    Image2 = m_redMarkers[0] = makeMarker(kRedMarkers[0]);
    Image3 = m_redMarkers[1] = makeMarker(kRedMarkers[1]);
    Image4 = m_redMarkers[2] = makeMarker(kRedMarkers[2]);
    AudLab = makeLabel(Layout::AudLab, this);
    PicLab = makeLabel(Layout::PicLab, this);
    VidLab = makeLabel(Layout::VidLab, this);
    Image6 = m_blueMarkers[0] = makeMarker(kBlueMarkers[0]);
    Image7 = m_blueMarkers[1] = makeMarker(kBlueMarkers[1]);
    Image8 = m_blueMarkers[2] = makeMarker(kBlueMarkers[2]);
    MemLab = makeLabel(Layout::MemLab, this);
    PhoneLab = makeLabel(Layout::PhoneLab, this);
    Flex = makeLabel(Layout::Flex, this);
    Version = makeLabel(Layout::Version, this);
    ReadPhLab = makeLabel(Layout::ReadPhLab, this);
    UpdateLab = makeLabel(Layout::UpdateLab, this);
    CloseLab = makeLabel(Layout::CloseLab, this);
    ColFile = makeLabel(Layout::ColFile, this);
}

void TOne::buildListPanel()
{
    using namespace Layout;
    Panel1 = new TPanel({kPanel1Edge, 2, 2}, bgr(kPanel1Color), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    place(Panel1, kPanel1);
    LoadLab = makeLabel(Layout::LoadLab, Panel1);
    DelLab = makeLabel(Layout::DelLab, Panel1);
    ListBox1 = makeNamesList(MediaCategory::Audio);
    ListBox2 = makeNamesList(MediaCategory::Picture);
    ListBox3 = makeNamesList(MediaCategory::Video);

    Panel2 = new TPanel({0, 1, 0}, palette().color(QPalette::Button), Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    place(Panel2, kPanel2, kPanel1Edge);
    Label1 = new QLabel(Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    place(Label1, kLabel1);
    Label1->setFont(windowFont(kIntroFontFamily, kIntroFontPx, false));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setWordWrap(false);
    Label1->setTextFormat(Qt::PlainText);
}

// Last, over everything: it stands in for the hint line while a transfer runs.
void TOne::buildProgressLine()
{
    ProgressLine = new TProgressLine(this);
    ProgressLine->setObjectName(QStringLiteral("ProgressLine"));
    place(ProgressLine, Layout::kLabels[Layout::HintLab].geometry);
    ProgressLine->hide();
}

// A row's menu: what can be done with that file. Made when first asked for (it is no part of
// the window's face), then shown wherever it is asked for.
void TOne::buildRowMenu()
{
    RowMenu = new QMenu(this);
    RowMenu->setObjectName(QStringLiteral("RowMenu"));
    const auto item = [this](const char *caption, const char *name, void (TOne::*handler)()) {
        QAction *action = RowMenu->addAction(note(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, handler] {
            TApplication::run([this, handler] { whenNoTransfer(handler); });
        });
    };
    item(Messages::kSaveToComputer, "SaveAction", &TOne::SaveClick);
    item(Messages::kSaveAll, "SaveAllAction", &TOne::SaveAllClick);
    RowMenu->addSeparator();
    item(Messages::kDeleteRow, "DeleteAction", &TOne::DelLabClick);
}

void TOne::connectCommands()
{
    const auto command = [this](void (TOne::*handler)()) {
        return [this, handler] { TApplication::run([this, handler] { (this->*handler)(); }); };
    };
    const auto phoneCommand = [this](void (TOne::*handler)()) {
        return [this, handler] { TApplication::run([this, handler] { whenNoTransfer(handler); }); };
    };
    connect(ReadPhLab, &TXPLabel::clicked, this, phoneCommand(&TOne::ReadPhLabClick));
    connect(AudLab, &TXPLabel::clicked, this, command(&TOne::AudLabClick));
    connect(PicLab, &TXPLabel::clicked, this, command(&TOne::PicLabClick));
    connect(VidLab, &TXPLabel::clicked, this, command(&TOne::VidLabClick));
    connect(LoadLab, &TXPLabel::clicked, this, phoneCommand(&TOne::LoadLabClick));
    connect(DelLab, &TXPLabel::clicked, this, phoneCommand(&TOne::DelLabClick));
    connect(UpdateLab, &TXPLabel::clicked, this, phoneCommand(&TOne::UpdateLabClick));
    connect(CloseLab, &TXPLabel::clicked, this, phoneCommand(&TOne::CloseLabClick));
    connect(ListBox1, &TListBox::entrySelected, this, &TOne::ListBox1Click);
    connect(ListBox2, &TListBox::entrySelected, this, &TOne::ListBox2Click);
    connect(ListBox3, &TListBox::entrySelected, this, &TOne::ListBox3Click);
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        const auto category = MediaCategory(i);
        // After the drop has ended: the uploads show boxes, and a drag source waits for its end.
        connect(
            m_lists[i], &TListBox::filesDropped, this,
            [this, category](const QStringList &paths) {
                TApplication::run([&] { FilesDropped(category, paths); });
            },
            Qt::QueuedConnection);
        connect(m_lists[i], &TListBox::filesRefused, this,
                [this] { say(note(Messages::kTransferUnderWay)); });
        connect(m_lists[i], &TListBox::rowMenuAsked, this,
                [this, category](int row, const QPoint &at) { RowMenuAsked(category, row, at); });
    }
    connect(m_watch, &ConnectionWatch::connected, this, &TOne::PhoneConnected);
    connect(ProgressLine, &TProgressLine::clicked, this, &TOne::CancelTransfer);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TOne::CancelTransfer);

    // Alt+F4 closes without a phone restart, even where no window manager binds it.
    auto *altF4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    connect(altF4, &QShortcut::activated, this, &QWidget::close);
    // The keys act as a click on their label, and run the same command the same way.
    for (const Layout::ShortcutSpec &key : Layout::kShortcuts) {
        auto *shortcut = new QShortcut(QKeySequence(key.keys), this);
        // A held key must not repeat a command on the phone.
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, m_labels[key.label], &TXPLabel::click);
    }
    // Saving needs a library that reads files; without one the keys do nothing at all.
    const auto saveKey = [this](QKeyCombination keys, void (TOne::*handler)()) {
        auto *shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this, handler] {
            if (TransferCalls::canRead())
                TApplication::run([this, handler] { whenNoTransfer(handler); });
        });
    };
    saveKey(Layout::kSaveKeys, &TOne::SaveClick);
    saveKey(Layout::kSaveAllKeys, &TOne::SaveAllClick);
}

void TOne::buildNonVisual()
{
    IconHide1 = new TIconHide(this);
    IconHide1->setObjectName(QStringLiteral("IconHide1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    connect(Timer1, &QTimer::timeout, this, &TOne::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TOne::Timer2Timer);
    m_worker = new TransferWorker(this);
    connect(m_worker, &TransferWorker::finished, this,
            [this](const std::any &result, const QString &error) {
                TApplication::run([&] { transferFinished(result, error); });
            });
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kProgressMs);
    connect(m_progressTimer, &QTimer::timeout, this, &TOne::updateProgress);
}

void TOne::placeOnScreen()
{
    applyWindowShape();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TOne::startTimers()
{
    Timer1->start(Layout::kPollMs);
    Timer2->start(Layout::kSummaryMs);
}

void TOne::FormCreate()
{
    // The library's optional calls, looked up once as it is bound.
    TransferCalls::bind(RTLD_DEFAULT);
    m_watch->start();
    Label1->setText(withLineBreaks(introText()));
}

// A fresh dialog for every Open: nothing of the last upload's name or selection can carry over
// and be chosen again by a stray Enter. Only the folder the person browsed to is kept.
QFileDialog *TOne::openDialog(MediaCategory category)
{
    delete OpenDialog1;
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setSizeGripEnabled(true);
    OpenDialog1->setNameFilter(qtFilter(category));
    if (!m_dialogFolder.isEmpty())
        OpenDialog1->setDirectory(m_dialogFolder);
    return OpenDialog1;
}

// A fresh dialog for every save too, opening where the person last saved (their Music,
// Pictures or Videos folder the first time). A local file of the same name is asked about
// afterwards, in the program's own words, so the dialog does not ask.
QFileDialog *TOne::saveDialog(MediaCategory category, bool forFolder)
{
    delete SaveDialog1;
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                            (forFolder ? QFileDialog::ShowDirsOnly : QFileDialog::Options()));
    SaveDialog1->setWindowTitle(
        note(forFolder ? Messages::kSaveAllDialogTitle : Messages::kSaveDialogTitle));
    SaveDialog1->setAcceptMode(forFolder ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(forFolder ? QFileDialog::Directory : QFileDialog::AnyFile);
    SaveDialog1->setSizeGripEnabled(true);
    SaveDialog1->setDirectory(m_saveFolder.isEmpty() ? Save::defaultFolder(category)
                                                     : m_saveFolder);
    return SaveDialog1;
}

TXPLabel *TOne::makeLabel(Layout::LabelId id, QWidget *parent)
{
    const Layout::LabelSpec &entry = Layout::kLabels[id];
    auto *label = new TXPLabel(parent);
    label->setObjectName(QString::fromLatin1(entry.name));
    place(label, entry.geometry, parent == Panel1 ? Layout::kPanel1Edge : 0);
    label->setFont(windowFont(Layout::kFontFamily, entry.fontPx, true));
    label->setCaption(Layout::text(entry.caption));
    if (entry.face != Layout::kDefault)
        label->setForegroundColor(bgr(entry.face));
    if (entry.shadow != Layout::kDefault)
        label->setBackgroundColor(bgr(entry.shadow));
    label->setCaptionAlignment(entry.alignment);
    label->setAutoSize(entry.autoSize);
    if (entry.autoSize)
        keepCentre(label, entry.caption);
    // A fixed-size caption can carry the phone's longest values; they must show whole.
    label->setFitWidth(!entry.autoSize);
    for (const Layout::FitMarginEntry &margin : Layout::kFitMargins) {
        if (margin.label == id)
            label->setFitMargin(margin.pixels);
    }
    for (const Layout::RoleSpec &role : Layout::kRoles) {
        if (role.label == id)
            label->setRole(role.role);
    }
    connect(label, &TXPLabel::mouseEnter, this, &TOne::LabelMouseEnter);
    connect(label, &TXPLabel::mouseLeave, this, &TOne::LabelMouseLeave);
    m_labels[id] = label;
    return label;
}

TImage *TOne::makeMarker(const Layout::MarkerSpec &entry)
{
    auto *marker = new TImage(this);
    marker->setObjectName(QString::fromLatin1(entry.name));
    place(marker, entry.geometry);
    marker->loadAsset(QString::fromLatin1(entry.asset));
    marker->hide();
    return marker;
}

TListBox *TOne::makeNamesList(MediaCategory category)
{
    const std::size_t i = std::size_t(category);
    auto *list = new TListBox(Layout::kListItemHeight, Panel1);
    list->setObjectName(QString::fromLatin1(Layout::kNamesListNames[i]));
    list->setAccessibleName(Layout::text(Layout::kNamesListReaderNames[i]));
    place(list, Layout::kNamesList, Layout::kPanel1Edge);
    list->setFont(windowFont(Layout::kFontFamily, Layout::kListFontPx, true));
    QPalette colors = list->palette();
    colors.setColor(QPalette::Base, bgr(Layout::kListColor));
    colors.setColor(QPalette::Text, bgr(Layout::kListTextColor));
    list->setPalette(colors);
    list->hide();

    auto *model = new CategoryModel(this);
    list->setModel(model);
    // A changed list drops its highlight, as it drops the selection Delete would act on.
    connect(model, &CategoryModel::changed, list, [list] {
        list->setCurrentIndex(QModelIndex());
        list->clearSelection();
    });
    m_lists[i] = list;
    m_entries[i] = model;
    return list;
}

// Pixels of the key colour are not part of the window; that cuts the skin's corners out.
void TOne::applyWindowShape()
{
    // The shape follows the 1x skin; decode it again when the window shows the 2x one, or one
    // whose key colour is already clear.
    const QPixmap &shown = Image1->picture();
    const QImage skin = shown.devicePixelRatio() == 1 && !cutsOutByAlpha()
                            ? shown.toImage()
                            : QImage(QString::fromLatin1(Layout::kSkinAsset));
    if (skin.isNull())
        return;
    // MaskInColor marks key pixels 1, which QBitmap::fromImage takes as the cleared colour.
    const QImage mask = skin.convertToFormat(QImage::Format_RGB32)
                            .createMaskFromColor(bgr(Layout::kKeyColor).rgb(), Qt::MaskInColor);
    setMask(QRegion(QBitmap::fromImage(mask)));
}

// Connection poll: keeps the status in step with the phone and clears everything on unplug.
void TOne::Timer1Timer()
{
    // A library that takes the file in one write may not take a second call meanwhile.
    if (transferUnderWay() && !m_worker->way().pieces) {
        IntroPanelUpdate();
        return;
    }
    m_connected = m_watch->poll();
    const QString reason = StatusText::toolTip(m_connected);
    if (ConnLab->toolTip() != reason)
        ConnLab->setToolTip(reason);
    if (m_connected) {
        ConnLab->setCaption(Layout::text(Captions::kConnected));
    } else {
        ConnLab->setCaption(Layout::text(Captions::kDisconnected));
        MemLab->setCaption(Layout::text(Captions::kMemory));
        ColFile->setCaption(Layout::text(Captions::kCount));
        PhoneLab->setCaption(Layout::text(Captions::kModel));
        Version->setCaption(Layout::text(Captions::kVersion));
        Flex->setCaption(Layout::text(Captions::kFlex));
        RemoveAllEntries();
        m_volumePrefix.clear();
        // Unplugged mid-transfer: that upload failed; stop it rather than wait on the phone.
        if (transferUnderWay() && !m_queue->unplugged) {
            m_queue->unplugged = true;
            m_worker->cancel();
        }
    }
    showWalkProgress();
    IntroPanelUpdate();
}

// Auto summary: once per connection, as soon as the phone is seen.
void TOne::Timer2Timer()
{
    // Each upload reads the summary when it ends.
    if (transferUnderWay())
        return;
    if (m_connected && m_volumePrefix.isEmpty())
        ReadMobile();
}

void TOne::ReadMobile()
{
    PhoneSummary summary;
    if (m_summaryReader.read(summary))
        applySummary(summary);
}

void TOne::applySummary(const PhoneSummary &summary)
{
    PhoneLab->setCaption(statusCaption(Captions::kModel, summary.model));
    Version->setCaption(statusCaption(Captions::kVersion, summary.version));
    Flex->setCaption(statusCaption(Captions::kFlex, summary.flex));
    ColFile->setCaption(statusCaption(Captions::kCount, summary.count));
    MemLab->setCaption(Layout::text(Captions::kMemory) + QString::number(qint64(summary.freeKb)) +
                       Layout::text(Captions::kMemoryUnit));
    m_freeKb = summary.freeKb;
    m_volumePrefix = summary.volumePrefix;
}

void TOne::PhoneConnected()
{
    m_connected = true;
    ConnLab->setCaption(Layout::text(Captions::kConnected));
}

void TOne::RemoveAllEntries()
{
    for (CategoryModel *model : m_entries)
        model->clear();
}

void TOne::ReadPhLabClick()
{
    const BusyCursor busy;
    RemoveAllEntries();
    auto listing = PhoneListing::read();
    if (!listing)
        return;
    for (std::size_t i = 0; i < kCategoryCount; ++i)
        m_entries[i]->setEntries(std::move((*listing)[i]));
    ShowCategory(MediaCategory::Audio);
    ReadMobile();
}

void TOne::AudLabClick()
{
    ShowCategory(MediaCategory::Audio);
}

void TOne::PicLabClick()
{
    ShowCategory(MediaCategory::Picture);
}

void TOne::VidLabClick()
{
    ShowCategory(MediaCategory::Video);
}

void TOne::ShowCategory(MediaCategory category)
{
    m_shown = category;
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        const bool shown = i == std::size_t(category);
        m_blueMarkers[i]->setVisible(shown);
        m_lists[i]->setVisible(shown);
        m_labels[Layout::kCategoryLabels[i]]->setChecked(shown);
    }
}

// The intro covers the list area until a category has been chosen.
void TOne::IntroPanelUpdate()
{
    const bool anyList = !ListBox1->isHidden() || !ListBox2->isHidden() || !ListBox3->isHidden();
    Panel2->setVisible(!anyList);
}

void TOne::ListBox1Click(int row)
{
    selectEntry(MediaCategory::Audio, row);
}

void TOne::ListBox2Click(int row)
{
    selectEntry(MediaCategory::Picture, row);
}

void TOne::ListBox3Click(int row)
{
    selectEntry(MediaCategory::Video, row);
}

void TOne::selectEntry(MediaCategory category, int row)
{
    const CategoryModel *model = entries(category);
    if (row < 0 || row >= model->count()) {
        // Nothing highlighted any more: Delete has nothing to act on.
        if (m_selection.category == category)
            m_selection.path.reset();
        return;
    }
    m_selection.path = categoryFolder(category) + model->at(row).name;
    m_selection.position = row;
    m_selection.category = category;
    m_selection.generation = model->generation();
}

void TOne::showUploadMessage(int icon, const char *message)
{
    showBox(icon, note(message));
}

void TOne::showBox(int icon, const QString &message)
{
    QMessageBox box(QMessageBox::Icon(icon), note(Messages::kBoxCaption), message, QMessageBox::Ok,
                    this);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// Without a phone there is nothing to upload to; say so before anything is chosen.
bool TOne::phoneThereOrSay()
{
    if (ConnectionWatch::phoneConnected())
        return true;
    showUploadMessage(QMessageBox::Critical, Messages::kNotConnected);
    return false;
}

QString TOne::chooseFile(MediaCategory category)
{
    QFileDialog *dialog = openDialog(category);
    const QString chosen =
        dialog->exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
    m_dialogFolder = dialog->directory().absolutePath();
    return chosen;
}

void TOne::LoadLabClick()
{
    if (!m_shown)
        return;
    const MediaCategory category = *m_shown;
    if (!phoneThereOrSay())
        return;
    const QString chosen = chooseFile(category);
    if (chosen.size() < 3)
        return;
    startUploads(category, {chosen});
}

// Dropped files go up as one queue, each checked against the space rule as the phone then
// stands; a lone file is told as Open tells it, several in one box at the end.
void TOne::FilesDropped(MediaCategory category, const QStringList &paths)
{
    if (m_shown != category)
        return;
    if (transferUnderWay()) {
        say(note(Messages::kTransferUnderWay));
        return;
    }
    if (!phoneThereOrSay())
        return;
    QStringList files;
    for (const QString &path : paths)
        if (path.size() >= 3)
            files << path;
    if (!files.isEmpty())
        startUploads(category, files);
}

bool TOne::transferUnderWay() const
{
    return m_queue.has_value();
}

QString TOne::hintLineText() const
{
    return ProgressLine->isVisible() ? ProgressLine->text() : HintLab->Caption();
}

void TOne::whenNoTransfer(void (TOne::*handler)())
{
    if (!transferUnderWay()) {
        (this->*handler)();
        return;
    }
    say(note(m_worker->way().canCancel ? Messages::kTransferUnderWay
                                       : Messages::kTransferUnderWayNoStop));
}

void TOne::say(const QString &note)
{
    if (ProgressLine->isVisible())
        ProgressLine->showNote(note);
    else
        HintLab->setCaption(note);
}

QString TOne::TransferQueue::currentName() const
{
    if (saving)
        return QFileInfo(saves.at(std::size_t(current)).target).fileName();
    return Upload::localName(paths.at(current));
}

void TOne::startUploads(MediaCategory category, const QStringList &paths)
{
    m_queue = TransferQueue{};
    m_queue->category = category;
    m_queue->paths = paths;
    setTransferring(true);
    startNextTransfer();
}

void TOne::startSaves(MediaCategory category, std::vector<Save::Item> items)
{
    if (items.empty())
        return;
    m_queue = TransferQueue{};
    m_queue->saving = true;
    m_queue->category = category;
    m_queue->saves = std::move(items);
    setTransferring(true);
    startNextTransfer();
}

void TOne::startNextTransfer()
{
    m_queue->unplugged = false;
    m_rate.clear();
    m_transferClock.start();
    if (m_queue->saving) {
        const Save::Item item = m_queue->saves.at(std::size_t(m_queue->current));
        m_worker->start(
            [item](TransferControl &control) -> std::any { return Save::saveFile(item, control); },
            TransferCalls::readWay());
        return;
    }
    // Asked before each file: no other call of ours is running now.
    const TransferCalls::Way way = TransferCalls::way();
    m_worker->start(
        [category = m_queue->category, path = m_queue->paths.at(m_queue->current),
         freeKb = m_freeKb, way](TransferControl &control) -> std::any {
            return Commands::upload(category, path, freeKb, way, control);
        },
        way);
}

void TOne::setTransferring(bool on)
{
    for (const Layout::LabelId id : kPhoneCommands)
        m_labels[id]->setAvailable(!on);
    for (TListBox *list : m_lists)
        list->setRefusingFiles(on);
    if (on) {
        // Busy, but the window still answers: the pointer keeps its arrow.
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        m_walkShown = false;
        m_progressTimer->start();
    } else {
        m_progressTimer->stop();
        ProgressLine->hide();
        HintLab->show();
        QGuiApplication::restoreOverrideCursor();
    }
}

void TOne::updateProgress()
{
    if (!transferUnderWay())
        return;
    const qint64 ms = m_transferClock.elapsed();
    // A queue keeps its bar from one file to the next.
    if (ms < kQuietMs && !ProgressLine->isVisible())
        return;
    const bool saving = m_queue->saving;
    const QString name = m_queue->currentName();
    const TransferText::Place place{m_queue->current + 1, m_queue->count()};
    long long done = -1, total = -1;
    const std::optional<P2kProgress> library = TransferCalls::progress();
    const int activity = saving ? P2K_ACTIVITY_SAVE : P2K_ACTIVITY_UPLOAD;
    if (library && library->activity == activity && library->total > 0) {
        done = library->done;
        total = library->total;
    } else if (m_worker->way().pieces && m_worker->total() >= 0) {
        done = m_worker->done();
        total = m_worker->total();
    }
    if (total < 0) {
        ProgressLine->showProgress(
            saving ? TransferText::busySaving(name, place) : TransferText::busy(name, place), -1);
    } else {
        m_rate.add(ms, done);
        const int percent = total > 0 ? int(std::min(done, total) * 100 / total) : 100;
        const double rate = m_rate.bytesPerSecond();
        ProgressLine->showProgress(saving ? TransferText::saving(name, done, total, rate, place)
                                          : TransferText::uploading(name, done, total, rate, place),
                                   percent);
    }
    if (!ProgressLine->isVisible()) {
        HintLab->hide();
        ProgressLine->show();
    }
}

// The first walk of a phone can take long; the bar says how far it has got.
void TOne::showWalkProgress()
{
    std::optional<P2kProgress> walk;
    if (!m_connected && !transferUnderWay())
        walk = TransferCalls::progress();
    if (walk && walk->activity == P2K_ACTIVITY_READING_PHONE) {
        const int percent = walk->total > 0 ? int(walk->done * 100 / walk->total) : -1;
        ProgressLine->showProgress(TransferText::readingPhone(walk->done, walk->total), percent);
        if (!m_walkShown) {
            m_walkShown = true;
            HintLab->hide();
            ProgressLine->show();
        }
    } else if (m_walkShown) {
        m_walkShown = false;
        if (!transferUnderWay()) {
            ProgressLine->hide();
            HintLab->show();
        }
    }
}

void TOne::CancelTransfer()
{
    if (!transferUnderWay())
        return;
    if (m_queue->cancelled)
        return;
    if (!m_worker->cancel()) {
        say(note(Messages::kCannotCancel));
        return;
    }
    m_queue->cancelled = true;
    say(note(m_queue->saving ? Messages::kCancellingSave : Messages::kCancelling));
}

void TOne::transferFinished(const std::any &result, const QString &error)
{
    if (!transferUnderWay())
        return;
    if (m_closing) {
        m_queue.reset();
        setTransferring(false);
        close();
        return;
    }
    // A job that stopped with a run-time error hands back nothing.
    if (m_queue->saving)
        saveFinished(result.has_value() ? std::any_cast<Save::Result>(result) : Save::Result{},
                     error);
    else
        uploadFinished(result.has_value() ? std::any_cast<Commands::UploadResult>(result)
                                          : Commands::UploadResult{},
                       error);
}

void TOne::uploadFinished(const Commands::UploadResult &result, const QString &error)
{
    TransferQueue &queue = *m_queue;
    const bool lone = queue.paths.size() == 1;
    if (lone) {
        const MediaCategory category = queue.category;
        const bool stoppedByPerson = queue.cancelled && !queue.unplugged;
        m_queue.reset();
        setTransferring(false);
        reportSingle(category, stoppedByPerson, result, error);
        return;
    }
    const QString name = Upload::localName(queue.paths.at(queue.current));
    QString why;
    if (!error.isEmpty())
        why = TApplication::errorText(error);
    else if (queue.unplugged)
        why = note(Messages::kWhyUnplugged);
    else if (result.outcome == Commands::Outcome::NoSpace)
        why = note(Messages::kNoSpace);
    else if (result.outcome == Commands::Outcome::NotConnected)
        why = note(Messages::kNotConnected);
    else if (result.outcome == Commands::Outcome::Failed)
        why = note(Messages::kWhyRefused);
    if (!why.isEmpty())
        queue.failed.append({name, why});
    Commands::showUpload(result, *entries(queue.category));
    // The next file's space rule uses the phone's free memory as it now stands.
    ReadMobile();
    if (!queue.cancelled && ++queue.current < queue.paths.size()) {
        startNextTransfer();
        return;
    }
    finishUploads();
}

TOne::TransferQueue TOne::endQueue(const char *cancelled)
{
    TransferQueue queue = std::move(*m_queue);
    m_queue.reset();
    setTransferring(false);
    if (queue.cancelled)
        HintLab->setCaption(note(cancelled));
    return queue;
}

void TOne::finishUploads()
{
    const TransferQueue queue = endQueue(Messages::kCancelled);
    if (!queue.failed.isEmpty()) {
        showBox(QMessageBox::Critical, TransferText::notUploaded(queue.failed));
    } else if (!queue.cancelled) {
        showUploadMessage(QMessageBox::Information, Messages::kUploaded);
    }
}

void TOne::reportSingle(MediaCategory category, bool stoppedByPerson,
                        const Commands::UploadResult &result, const QString &error)
{
    if (!error.isEmpty()) {
        // Told after the phone has let go, as the run-time error it is.
        TApplication::showError(error);
        return;
    }
    switch (result.outcome) {
    case Commands::Outcome::NoSpace:
        showUploadMessage(QMessageBox::Critical, Messages::kNoSpace);
        return;
    case Commands::Outcome::NotConnected:
        showUploadMessage(QMessageBox::Critical, Messages::kNotConnected);
        return;
    case Commands::Outcome::Done:
        showUploadMessage(QMessageBox::Information, Messages::kUploaded);
        break;
    case Commands::Outcome::Failed:
        showUploadMessage(QMessageBox::Critical, Messages::kNotUploaded);
        break;
    case Commands::Outcome::Cancelled:
        // Asked for, it needs no box; stopped because the phone went, it is a failure.
        if (stoppedByPerson)
            HintLab->setCaption(note(Messages::kCancelled));
        else
            showUploadMessage(QMessageBox::Critical, Messages::kNotUploaded);
        break;
    }
    Commands::showUpload(result, *entries(category));
    const BusyCursor busy;
    ReadMobile();
}

void TOne::closeEvent(QCloseEvent *event)
{
    if (!transferUnderWay() || m_closeDeadline) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closing)
        return;
    m_closing = true;
    m_worker->cancel();
    QTimer::singleShot(kCloseWaitMs, this, [this] {
        m_closeDeadline = true;
        close();
    });
}

void TOne::DelLabClick()
{
    if (!selectionOnView())
        return;
    CategoryModel *model = entries(*m_shown);
    const BusyCursor busy;
    if (Commands::deleteFile(*m_selection.path) != Commands::Outcome::Done)
        return;
    model->removeAt(m_selection.position);
    ReadMobile();
}

bool TOne::selectionOnView() const
{
    // Only a selection made in this list since it last changed names the file on view.
    return m_shown && m_selection.path && m_selection.category == *m_shown &&
           m_selection.generation == entries(*m_shown)->generation();
}

void TOne::RowMenuAsked(MediaCategory category, int row, const QPoint &at)
{
    if (!TransferCalls::canRead() || m_shown != category || row < 0 ||
        row >= entries(category)->count())
        return;
    if (!RowMenu)
        buildRowMenu();
    RowMenu->popup(at);
}

void TOne::SaveClick()
{
    if (!TransferCalls::canRead() || !selectionOnView())
        return;
    const MediaCategory category = *m_shown;
    const CategoryEntry entry = entries(category)->at(m_selection.position);
    if (!phoneThereOrSay())
        return;
    QFileDialog *dialog = saveDialog(category, false);
    dialog->selectFile(PhoneText::localName(entry.name.mid(entry.name.lastIndexOf('/') + 1)));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString chosen = dialog->selectedFiles().constFirst();
    m_saveFolder = QFileInfo(chosen).absolutePath();
    const Save::Item item{categoryFolder(category) + entry.name, chosen, false,
                          (long long)entry.size};
    startSaves(category, Save::plan({item}, [this](const QString &target) {
                   return askClash(target, false);
               }));
}

void TOne::SaveAllClick()
{
    if (!TransferCalls::canRead() || !m_shown)
        return;
    const MediaCategory category = *m_shown;
    const CategoryModel *model = entries(category);
    if (model->count() == 0) {
        say(note(Messages::kNothingToSave));
        return;
    }
    if (!phoneThereOrSay())
        return;
    QFileDialog *dialog = saveDialog(category, true);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString folder = QDir(dialog->selectedFiles().constFirst()).absolutePath();
    m_saveFolder = folder;
    std::vector<Save::Item> wanted;
    wanted.reserve(std::size_t(model->count()));
    for (const CategoryEntry &entry : model->entries())
        wanted.push_back({categoryFolder(category) + entry.name,
                          folder + QLatin1Char('/') + Save::relativePath(entry.name), false,
                          (long long)entry.size});
    const bool several = wanted.size() > 1;
    startSaves(category, Save::plan(std::move(wanted), [this, several](const QString &target) {
                   return askClash(target, several);
               }));
}

Save::Answer TOne::askClash(const QString &target, bool several)
{
    const QFileInfo file(target);
    QMessageBox box(QMessageBox::Question, note(Messages::kBoxCaption),
                    note(Messages::kAlreadyThere)
                        .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath())),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("ClashBox"));
    QAbstractButton *replace =
        box.addButton(note(Messages::kReplace), QMessageBox::DestructiveRole);
    QAbstractButton *keepBoth = box.addButton(note(Messages::kKeepBoth), QMessageBox::AcceptRole);
    QAbstractButton *skip = box.addButton(note(Messages::kSkip), QMessageBox::RejectRole);
    // Enter keeps both: the safe answer loses nothing.
    box.setDefaultButton(static_cast<QPushButton *>(keepBoth));
    box.setEscapeButton(skip);
    if (several)
        box.setCheckBox(new QCheckBox(note(Messages::kApplyToAll), &box));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    Save::Answer answer;
    answer.clash = box.clickedButton() == replace    ? Save::Clash::Replace
                   : box.clickedButton() == keepBoth ? Save::Clash::KeepBoth
                                                     : Save::Clash::Skip;
    answer.forAll = box.checkBox() && box.checkBox()->isChecked();
    return answer;
}

void TOne::saveFinished(const Save::Result &result, const QString &error)
{
    TransferQueue &queue = *m_queue;
    const QString name = queue.currentName();
    QString why;
    if (!error.isEmpty())
        why = TApplication::errorText(error);
    else if (queue.unplugged)
        why = note(Messages::kWhyUnpluggedSave);
    else if (result.outcome == Commands::Outcome::NotConnected)
        why = note(Messages::kNotConnected);
    else if (result.outcome == Commands::Outcome::Failed)
        why = result.why.isEmpty() ? note(Messages::kWhyNotSent) : result.why;
    if (!why.isEmpty())
        queue.failed.append({name, why});
    else if (result.outcome == Commands::Outcome::Done)
        ++queue.saved;
    // Without the phone the rest cannot come either: one line each, not a wait each.
    const bool phoneGone = queue.unplugged || result.outcome == Commands::Outcome::NotConnected;
    if (!queue.cancelled && !phoneGone && ++queue.current < queue.count()) {
        startNextTransfer();
        return;
    }
    if (phoneGone)
        while (++queue.current < queue.count())
            queue.failed.append({queue.currentName(), note(Messages::kWhyUnpluggedSave)});
    finishSaves();
}

void TOne::finishSaves()
{
    const TransferQueue queue = endQueue(Messages::kSaveCancelled);
    if (!queue.failed.isEmpty()) {
        showBox(QMessageBox::Critical, TransferText::notSaved(queue.failed));
    } else if (!queue.cancelled) {
        // Nothing to answer: the file is where the person put it.
        HintLab->setCaption(
            queue.count() == 1
                ? note(Messages::kSaved).arg(QFileInfo(queue.saves[0].target).fileName())
                : note(Messages::kSavedFiles).arg(queue.saved));
    }
}

void TOne::UpdateLabClick()
{
    const BusyCursor busy;
    Commands::refreshToneDatabase(m_volumePrefix);
}

void TOne::CloseLabClick()
{
    {
        const BusyCursor busy;
        Commands::restartPhone();
    }
    close();
}

const Layout::HoverSpec *TOne::hoverFor(const TXPLabel *label) const
{
    const auto id =
        Layout::LabelId(std::find(m_labels.begin(), m_labels.end(), label) - m_labels.begin());
    for (const auto &hover : Layout::kHover)
        if (hover.label == id)
            return &hover;
    return nullptr;
}

void TOne::LabelMouseEnter(TXPLabel *sender)
{
    const Layout::HoverSpec *hover = hoverFor(sender);
    if (!hover)
        return;
    HintLab->setCaption(Layout::text(hover->hint));
    if (hover->blackFace)
        sender->setForegroundColor(bgr(Layout::kBlack));
    if (hover->redMarker >= 0)
        m_redMarkers[std::size_t(hover->redMarker)]->show();
}

void TOne::LabelMouseLeave(TXPLabel *sender)
{
    const Layout::HoverSpec *hover = hoverFor(sender);
    if (!hover)
        return;
    HintLab->setCaption(QString());
    if (hover->blackFace)
        sender->setForegroundColor(bgr(Layout::kWhite));
    if (hover->redMarker >= 0)
        m_redMarkers[std::size_t(hover->redMarker)]->hide();
}

void TOne::Image1MouseDown(QMouseEvent *event)
{
    m_mover->start(event);
}

int runPhonemedia(int argc, char *argv[])
{
    // Before any display is opened: answers and usage errors need none.
    const CommandLine line = CommandLine::fromMain(argc, argv);
    if (line.action() != CommandLine::Action::Run)
        return line.finish();
    PlatformChoice::apply(argc, argv);
    TApplication app(argc, argv);
    // A second start shows the first one's window, before it touches the phone.
    SingleInstance instance;
    if (instance.handOver())
        return 0;
    // Before any text is shown; nothing to load leaves every text as it is written.
    Translations::install();
    // Before the window starts the library, which reads the choice once.
    PhoneChoice::apply(line.phone());
    TOne window;
    instance.setWindow(&window);
    window.show();
    const int code = app.exec();
    // A transfer the library never let go of: end here, not in the library's clean-up under it.
    if (TransferWorker::anyLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
