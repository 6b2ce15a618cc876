#pragma once
// The self-test tool's own texts. They are kept here in UTF-8; the report file
// carries them in GBK (report_file.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace selftest {

// The window and its boxes.
inline constexpr const char* kCaption = "Orva族Brisko---自检程序";
inline constexpr const char* kAboutEntry = "关于 Tavik(&A)...";
inline constexpr const char* kDoneTitle = "完成";
inline constexpr const char* kWarningTitle = "警告";
inline constexpr const char* kSaveTitle = "保存";
inline constexpr const char* kSaveFilter = "Text file(*.txt)|*.txt";
inline constexpr const char* kOverwriteQuestion = "所选择的文件已经存在。覆盖原文件？";
inline constexpr const char* kSaved = "保存完毕";
// The save chooser's own words ("保存(&S)" and "取消" as Qt's translations give them).
inline constexpr const char* kLookIn = "查找范围：";
inline constexpr const char* kFileNameLabel = "文件名称(&N)：";
inline constexpr const char* kFileTypeLabel = "文件类型：";
inline constexpr const char* kSaveButton = "保存(&S)";
inline constexpr const char* kCancelButton = "取消";
inline constexpr const char* kNameColumn = "名称";
inline constexpr const char* kSizeColumn = "大小";
inline constexpr const char* kTypeColumn = "类型";
inline constexpr const char* kDateColumn = "修改日期";
inline constexpr const char* kFolderType = "文件夹";
inline constexpr const char* kFileType = "%1 文件";
// When the report could not be written; followed by the file and the reason.
inline constexpr const char* kErrorTitle = "错误";
inline constexpr const char* kNotSaved = "保存失败：";

// Detection.
inline constexpr const char* kNoProgrammer = "没有检测到Orva族Brisko";
inline constexpr const char* kOneProgrammer = "找到一个Orva族Brisko";
inline constexpr const char* kSerialNumber = "编程器序列号为：";
inline constexpr const char* kClickStart = "单击“开始”按钮即开始自动检测";
inline constexpr const char* kSeveralProgrammers = "检测到多个Orva族Brisko";
// In place of kClickStart while another program holds the programmer.
inline constexpr const char* kInUse = "该编程器正被其他程序使用，无法开始检测";

// The sequence.
inline constexpr const char* kPowerTest = "检测电源输出电路：";
inline constexpr const char* kOutput3V = "     - 输出3V";
inline constexpr const char* kOutput5V = "     - 输出5V";
inline constexpr const char* kNoOutput = "     - 不输出";
inline constexpr const char* kMeasured = "     实际测量：";
inline constexpr const char* kFlashTest = "检测内置闪存：";
inline constexpr const char* kFullErase = "     - 全片擦除";
inline constexpr const char* kFullErasePassed = "     - 全片擦除                   正常";
inline constexpr const char* kLampTest = "检测指示灯（需观察编程器）：";
inline constexpr const char* kGreenLamp = "     - 绿色指示灯（POWER）";
inline constexpr const char* kYellowLamp = "     - 黄色指示灯（ACT）";
inline constexpr const char* kRedLamp = "     - 红色指示灯（ERROR）";
inline constexpr const char* kAllLamps = "     - 所有指示灯";
inline constexpr const char* kDisplayTest = "检测液晶模块（请观察编程器）：";
inline constexpr const char* kWelcomeScreen = "     - 显示欢迎界面";
inline constexpr const char* kAnimation = "     - 播放动画";
inline constexpr const char* kBlackScreen = "     - 黑屏";
inline constexpr const char* kClearScreen = "     - 清屏";
inline constexpr const char* kAllDone = "所有自动检测项目已经完成";
// A failed item: its line ends in kFailedMark, or in kNoReplyMark when the
// programmer gave no reply; the closing box names the item.
inline constexpr const char* kFailedMark = "     失败！";
inline constexpr const char* kNoReplyMark = "     失败！（无应答）";
inline constexpr const char* kFailedTitle = "错误";
// The test is over, but its record could not be written to the production journal.
inline constexpr const char* kJournalNotWritten = "自检已结束，但其记录无法写入生产日志：\n";
inline constexpr const char* kTestFailed = "自动检测失败";
inline constexpr const char* kFailedItem = "失败项目：";
inline constexpr const char* kNoReply = "编程器没有应答";
// A test whose every item ran but with a measured voltage out of its limits: the
// list's closing line and the box's heading of each value.
inline constexpr const char* kOutOfLimits = "实际测量值超出范围";
inline constexpr const char* kLimitHeading = "范围：";
// A test cut short because the programmer was unplugged or another one plugged
// in: the list's closing line, followed by what the detection found.
inline constexpr const char* kInterrupted = "检测中断：";

// Why the report was not saved: line `line` (1-based) holds `character`
// ("U+1F600"), which GBK lacks.
std::string UnencodableText(size_t line, const std::string& character);

// The separator line: 97 '*'.
std::string Stars();
// The measured voltage: byte x 0.019023529411764703 as "%1.2f", then "V".
std::string VoltageText(uint8_t reply);
// The scan of 64 KB range d (0 to 15): under way, passed, failed.
std::string RangeLine(int d);
std::string RangePassed(int d);
std::string RangeFailed(int d);
// The closing box of a failed test: `group` is the heading of the checks
// ("检测内置闪存："), `item` the result line as it was pending ("     - 全片擦除").
std::string FailureText(const std::string& group, const std::string& item, bool noReply);

// A measured value out of its limits: the item's line as it was pending
// ("     - 输出3V"), the value as shown ("2.44V") and its limits in words.
struct OutOfLimit {
    std::string item;
    std::string value;
    std::string limits;
};
// The list's closing line and the closing box of a test with values out of their limits.
std::string OutOfLimitsLine(const std::vector<OutOfLimit>& values);
std::string OutOfLimitsText(const std::vector<OutOfLimit>& values);

}  // namespace selftest
