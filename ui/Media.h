#pragma once

#include "media/Categories.h"
#include "media/Commands.h"
#include "media/Save.h"
#include "media/TransferText.h"
#include "phone/PhoneSummary.h"
#include "ui/Layout.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>
#include <any>
#include <array>
#include <optional>
#include <vector>

class CategoryModel;
class ConnectionWatch;
class QFileDialog;
class QLabel;
class QMenu;
class QMouseEvent;
class QTimer;
class TIconHide;
class TImage;
class TListBox;
class TPanel;
class TProgressLine;
class TransferWorker;
class TXPLabel;
class WindowMover;

// The program's one window: the skin, its controls and all the program's state.
class TOne : public QWidget
{
    Q_OBJECT

public:
    explicit TOne(QWidget *parent = nullptr);
    ~TOne() override;

    // The entry last selected by the user, and the list it was chosen from.
    struct Selection {
        std::optional<QByteArray> path; // none until the first selection
        int position = 0;
        MediaCategory category = MediaCategory::Audio;
        quint64 generation = 0; // of the list when the selection was made
    };

    std::optional<MediaCategory> shownCategory() const { return m_shown; }
    CategoryModel *entries(MediaCategory category) const
    {
        return m_entries[std::size_t(category)];
    }
    const QByteArray &volumePrefix() const { return m_volumePrefix; }
    double freeMemoryKb() const { return m_freeKb; }
    const Selection &selection() const { return m_selection; }
    TXPLabel *label(Layout::LabelId id) const { return m_labels[id]; }
    // Whether a transfer (an upload or a save) is under way; the commands that use the phone
    // wait for it.
    bool transferUnderWay() const;
    // What the hint line says now: the hint, or the progress bar's words while it shows.
    QString hintLineText() const;
    TListBox *namesList(MediaCategory category) const { return m_lists[std::size_t(category)]; }

    // Controls, named as in the layout.
    TImage *Image1;
    TXPLabel *HintLab, *ConnLab;
    TImage *Image2, *Image3, *Image4;
    TXPLabel *AudLab, *PicLab, *VidLab;
    TImage *Image6, *Image7, *Image8;
    TXPLabel *MemLab, *PhoneLab, *Flex, *Version, *ReadPhLab, *UpdateLab, *CloseLab, *ColFile;
    TPanel *Panel1;
    TXPLabel *LoadLab, *DelLab;
    TListBox *ListBox1, *ListBox2, *ListBox3;
    TPanel *Panel2;
    QLabel *Label1;
    TIconHide *IconHide1;
    QTimer *Timer1, *Timer2;
    QFileDialog *OpenDialog1 = nullptr; // made anew for each Open
    QFileDialog *SaveDialog1 = nullptr; // made anew for each save
    QMenu *RowMenu = nullptr;           // a row's menu: save it, save all, delete it
    TProgressLine *ProgressLine;        // takes the hint line's place during a transfer

public slots:
    void Timer1Timer();
    void Timer2Timer();
    void ReadMobile();

    void ReadPhLabClick();
    void AudLabClick();
    void PicLabClick();
    void VidLabClick();
    void ListBox1Click(int row);
    void ListBox2Click(int row);
    void ListBox3Click(int row);

    void LoadLabClick();
    void DelLabClick();
    void UpdateLabClick();
    void CloseLabClick();
    // Local files dropped onto a category's list, uploaded in turn.
    void FilesDropped(MediaCategory category, const QStringList &paths);

    // One pair for every label: what each shows comes from the hover table.
    void LabelMouseEnter(TXPLabel *sender);
    void LabelMouseLeave(TXPLabel *sender);

    void Image1MouseDown(QMouseEvent *event);

    void ShowCategory(MediaCategory category);
    void IntroPanelUpdate();
    void RemoveAllEntries();

    // The library's connection notice, on the UI thread.
    void PhoneConnected();

    // Esc or a click on the progress bar: stops the transfer, or says why it cannot.
    void CancelTransfer();

    // Saving off the phone; nothing of it shows with a library that cannot read files.
    // Save to computer (Ctrl+S): the highlighted file, where the person chooses.
    void SaveClick();
    // Save all (Ctrl+Shift+S): every file of the category on view into a chosen folder.
    void SaveAllClick();
    // The row's menu, asked for on a list.
    void RowMenuAsked(MediaCategory category, int row, const QPoint &at);

protected:
    // Closing during a transfer stops it and waits a little for the library to let go.
    void closeEvent(QCloseEvent *event) override;

private:
    // The steps of building the window, in order.
    void setUpWindow();
    void buildSkin();
    void buildCaptions();
    void buildListPanel();
    void buildProgressLine();
    void connectCommands();
    void buildNonVisual();
    void placeOnScreen();
    void FormCreate();
    void startTimers();

    QFileDialog *openDialog(MediaCategory category);
    // For one file, or for the folder "Save all" fills.
    QFileDialog *saveDialog(MediaCategory category, bool forFolder);
    void buildRowMenu();
    // Whether the selection names a row of the list on view as it now stands.
    bool selectionOnView() const;
    // What hovering over the label shows; none for a label not in the hover table.
    const Layout::HoverSpec *hoverFor(const TXPLabel *label) const;
    TXPLabel *makeLabel(Layout::LabelId id, QWidget *parent);
    TImage *makeMarker(const Layout::MarkerSpec &entry);
    TListBox *makeNamesList(MediaCategory category);
    void applyWindowShape();
    void selectEntry(MediaCategory category, int row);
    void showUploadMessage(int icon, const char *message);
    // A box with one OK button, modal to the whole program, under the program's caption.
    void showBox(int icon, const QString &message);
    bool phoneThereOrSay();
    QString chooseFile(MediaCategory category);
    void applySummary(const PhoneSummary &summary);

    // The transfer queue: files going up, or coming off the phone, one after another on the
    // transfer thread.
    void startUploads(MediaCategory category, const QStringList &paths);
    void startSaves(MediaCategory category, std::vector<Save::Item> items);
    void startNextTransfer();
    void transferFinished(const std::any &result, const QString &error);
    void uploadFinished(const Commands::UploadResult &result, const QString &error);
    void finishUploads();
    void saveFinished(const Save::Result &result, const QString &error);
    void finishSaves();
    // Asks what to do about a local file of the same name; with "Apply to all" when several.
    Save::Answer askClash(const QString &target, bool several);
    // Says how a lone file went, in Open's own boxes.
    void reportSingle(MediaCategory category, bool stoppedByPerson,
                      const Commands::UploadResult &result, const QString &error);
    void setTransferring(bool on);
    void updateProgress();
    void showWalkProgress();
    // Puts a note in the hint line, or on the progress bar while that shows.
    void say(const QString &note);
    // Runs a command that uses the phone, or says that a transfer is under way.
    void whenNoTransfer(void (TOne::*handler)());

    std::array<TXPLabel *, Layout::LabelCount> m_labels{};
    std::array<TImage *, 3> m_redMarkers{}, m_blueMarkers{};
    std::array<TListBox *, kCategoryCount> m_lists{};
    std::array<CategoryModel *, kCategoryCount> m_entries{};

    std::optional<MediaCategory> m_shown;
    Selection m_selection;
    PhoneSummaryReader m_summaryReader;
    QByteArray m_volumePrefix;
    double m_freeKb = 0;
    QString m_dialogFolder; // where the person last browsed to in the open dialog
    QString m_saveFolder;   // where the person last saved to; none before the first save

    ConnectionWatch *m_watch = nullptr;
    bool m_connected = false; // as the last poll or connection notice said
    WindowMover *m_mover = nullptr;

    struct TransferQueue {
        bool saving = false; // off the phone; uploads otherwise
        MediaCategory category = MediaCategory::Audio;
        QStringList paths;             // uploads: the local files
        std::vector<Save::Item> saves; // saves: what comes from where
        int current = 0;
        int saved = 0;
        QList<TransferText::NotDone> failed;
        bool cancelled = false; // the person asked to stop
        bool unplugged = false; // the poll lost the phone during the current file

        int count() const { return saving ? int(saves.size()) : int(paths.size()); }
        // The current file's name, as the bar and the closing box show it.
        QString currentName() const;
    };
    // Takes the queue that has run its course; the hint line says if it was stopped.
    TransferQueue endQueue(const char *cancelled);
    TransferWorker *m_worker = nullptr;
    std::optional<TransferQueue> m_queue;
    QTimer *m_progressTimer = nullptr;
    QElapsedTimer m_transferClock;
    TransferRate m_rate;
    bool m_walkShown = false;
    bool m_closing = false;       // closing waits for the transfer to end
    bool m_closeDeadline = false; // waited long enough: close whatever the library does
};

// The program's one main window, which owns the error box. The library's connection notice
// reaches the window through its ConnectionWatch, not through this.
extern TOne *One;

// Starts the program: the application, the window, the event loop.
int runPhonemedia(int argc, char *argv[]);
