#pragma once

#include "media/Categories.h"
#include "phone/PhoneSummary.h"
#include "ui/Layout.h"

#include <QByteArray>
#include <QWidget>
#include <array>
#include <optional>

class CategoryModel;
class ConnectionWatch;
class QFileDialog;
class QLabel;
class QMouseEvent;
class QTimer;
class TIconHide;
class TImage;
class TListBox;
class TPanel;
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

private:
    // The steps of building the window, in order.
    void setUpWindow();
    void buildSkin();
    void buildCaptions();
    void buildListPanel();
    void connectCommands();
    void buildNonVisual();
    void placeOnScreen();
    void FormCreate();
    void startTimers();

    QFileDialog *openDialog(MediaCategory category);
    // What hovering over the label shows; none for a label not in the hover table.
    const Layout::HoverSpec *hoverFor(const TXPLabel *label) const;
    TXPLabel *makeLabel(Layout::LabelId id, QWidget *parent);
    TImage *makeMarker(const Layout::MarkerSpec &entry);
    TListBox *makeNamesList(MediaCategory category);
    void applyWindowShape();
    void selectEntry(MediaCategory category, int row);
    void showUploadMessage(int icon, const char *message);
    bool phoneThereOrSay();
    QString chooseFile(MediaCategory category);
    // Uploads a chosen file and says how it went, as Open does; true when it went up.
    bool uploadChosen(MediaCategory category, const QString &chosen);
    void applySummary(const PhoneSummary &summary);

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

    ConnectionWatch *m_watch = nullptr;
    bool m_connected = false; // as the last poll or connection notice said
    WindowMover *m_mover = nullptr;
};

// The program's one main window, which owns the error box. The library's connection notice
// reaches the window through its ConnectionWatch, not through this.
extern TOne *One;

// Starts the program: the application, the window, the event loop.
int runPhonemedia(int argc, char *argv[]);
