<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>About</name>
    <message>
        <source>About HalvionPlayer</source>
        <translation>关于 HalvionPlayer</translation>
    </message>
</context>
<context>
    <name>BottomBar</name>
    <message>
        <source>Capture</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Curved</source>
        <translation>曲面</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>鱼眼</translation>
    </message>
    <message>
        <source>Little planet</source>
        <translation>小行星</translation>
    </message>
    <message>
        <source>Panoramic</source>
        <translation>全景</translation>
    </message>
</context>
<context>
    <name>Capture</name>
    <message>
        <source>Save failed!</source>
        <translation>保存失败！</translation>
    </message>
    <message>
        <source>Save the view as a picture</source>
        <translation>将画面保存为图片</translation>
    </message>
    <message>
        <source>View saved as %1</source>
        <translation>画面已保存为 %1</translation>
    </message>
</context>
<context>
    <name>DecodeDialog</name>
    <message>
        <source>Decode</source>
        <translation>解码</translation>
    </message>
    <message>
        <source>Decoding Type:</source>
        <translation>解码方式：</translation>
    </message>
    <message>
        <source>GPU</source>
        <translation>GPU</translation>
    </message>
    <message>
        <source>CPU</source>
        <translation>CPU</translation>
    </message>
    <message>
        <source>GPU decoding uses VA-API and falls back to the CPU for videos it cannot decode. The choice applies to the next video opened.</source>
        <translation>GPU 解码使用 VA-API，对无法解码的视频会改用 CPU。该选择将应用于下一个打开的视频。</translation>
    </message>
</context>
<context>
    <name>ExportButtonAnimation</name>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>is exporting</source>
        <translation>正在导出</translation>
    </message>
</context>
<context>
    <name>ExportDialog</name>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>is exporting</source>
        <translation>正在导出</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隐藏</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>Exp Path</source>
        <translation>导出路径</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>码率</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>格式</translation>
    </message>
    <message>
        <source>The save path is empty, exporting aborted!</source>
        <translation>保存路径为空，导出已中止！</translation>
    </message>
    <message>
        <source>%1 cannot be written: it is a folder or a special file.</source>
        <translation>无法写入 %1：它是文件夹或特殊文件。</translation>
    </message>
    <message>
        <source>The exported file cannot replace the file being exported. Please choose another name.</source>
        <translation>导出的文件不能替换正在导出的文件。请选择其他名称。</translation>
    </message>
    <message>
        <source>The folder %1 does not exist.</source>
        <translation>文件夹 %1 不存在。</translation>
    </message>
    <message>
        <source>%1 already exists. Do you want to replace it?</source>
        <translation>%1 已存在。是否替换？</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>替换</translation>
    </message>
    <message>
        <source>Please select the folder to save the result</source>
        <translation>请选择保存结果的文件夹</translation>
    </message>
    <message>
        <source>The folder and name of the exported file</source>
        <translation>导出文件所在的文件夹和文件名</translation>
    </message>
</context>
<context>
    <name>ExportFlow</name>
    <message>
        <source>Export is not available for media from single-lens cameras.</source>
        <translation>单镜头相机拍摄的媒体不支持导出。</translation>
    </message>
    <message>
        <source>Export failed!</source>
        <translation>导出失败！</translation>
    </message>
    <message>
        <source>has been exported successfully! Please check</source>
        <translation>已导出成功！请查看</translation>
    </message>
    <message>
        <source>Cannot write in the folder %1.</source>
        <translation>无法在文件夹 %1 中写入。</translation>
    </message>
    <message>
        <source>The export wrote nothing.</source>
        <translation>导出没有写入任何内容。</translation>
    </message>
    <message>
        <source>exiftool was not found, so the picture carries no panorama tags (install the package libimage-exiftool-perl).</source>
        <translation>未找到 exiftool，因此图片不带全景标签（请安装软件包 libimage-exiftool-perl）。</translation>
    </message>
    <message>
        <source>Its panorama tags could not be written: %1</source>
        <translation>无法写入其全景标签：%1</translation>
    </message>
    <message>
        <source>It could not be marked as a 360° video.</source>
        <translation>无法将其标记为 360° 视频。</translation>
    </message>
</context>
<context>
    <name>Feedback</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>FileInformation</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>Frame Rate:</source>
        <translation>帧率：</translation>
    </message>
    <message>
        <source>Video Bitrate:</source>
        <translation>视频码率：</translation>
    </message>
    <message>
        <source>Audio Bitrate:</source>
        <translation>音频码率：</translation>
    </message>
    <message>
        <source>Voice Sample Rate:</source>
        <translation>音频采样率：</translation>
    </message>
    <message>
        <source>Camera:</source>
        <translation>相机：</translation>
    </message>
    <message>
        <source>Path:</source>
        <translation>路径：</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>大小：</translation>
    </message>
    <message>
        <source>Duration:</source>
        <translation>时长：</translation>
    </message>
    <message>
        <source>Container:</source>
        <translation>封装格式：</translation>
    </message>
    <message>
        <source>Video codec:</source>
        <translation>视频编码：</translation>
    </message>
    <message>
        <source>Total Bitrate:</source>
        <translation>总码率：</translation>
    </message>
    <message>
        <source>Sound format:</source>
        <translation>音频格式：</translation>
    </message>
    <message>
        <source>Live</source>
        <translation>直播</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>How many times a second the sound is sampled</source>
        <translation>声音每秒的采样次数</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>The help document %1 is missing.</source>
        <translation>帮助文档 %1 不存在。</translation>
    </message>
    <message>
        <source>No program to show documents was found (xdg-open). The help document is %1</source>
        <translation>未找到显示文档的程序（xdg-open）。帮助文档位于 %1</translation>
    </message>
    <message>
        <source>The help document %1 could not be opened.</source>
        <translation>无法打开帮助文档 %1。</translation>
    </message>
</context>
<context>
    <name>LanguageDialog</name>
    <message>
        <source>Language Settings</source>
        <translation>语言设置</translation>
    </message>
    <message>
        <source>Set the language to:</source>
        <translation>将语言设置为：</translation>
    </message>
    <message>
        <source>Are you sure you want to switch languages? If confirm, please restart HalvionPlayer to make language setting effective. </source>
        <translation>确定要切换语言吗？确认后，请重新启动 HalvionPlayer 以使语言设置生效。</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Play failed! Please check the format of the video or image.</source>
        <translation>播放失败！请检查视频或图片的格式。</translation>
    </message>
    <message>
        <source>Play failed! Cannot read media data from RTMP/FLV/HLS url.</source>
        <translation>播放失败！无法从 RTMP/FLV/HLS 地址读取媒体数据。</translation>
    </message>
    <message>
        <source>Play failed! Cannot read media data from RTSP url.</source>
        <translation>播放失败！无法从 RTSP 地址读取媒体数据。</translation>
    </message>
    <message>
        <source>The stream has ended.</source>
        <translation>直播流已结束。</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>正在连接……</translation>
    </message>
    <message>
        <source>The server has no such stream or file (404 not found).</source>
        <translation>服务器上没有该流或文件（404 未找到）。</translation>
    </message>
    <message>
        <source>The file or stream was not found.</source>
        <translation>未找到该文件或流。</translation>
    </message>
    <message>
        <source>The server refused access (401/403).</source>
        <translation>服务器拒绝访问（401/403）。</translation>
    </message>
    <message>
        <source>The server refused the connection.</source>
        <translation>服务器拒绝了连接。</translation>
    </message>
    <message>
        <source>The server closed the connection.</source>
        <translation>服务器关闭了连接。</translation>
    </message>
    <message>
        <source>The connection timed out.</source>
        <translation>连接超时。</translation>
    </message>
    <message>
        <source>The host is unknown or cannot be reached.</source>
        <translation>主机未知或无法访问。</translation>
    </message>
    <message>
        <source>The host cannot be reached.</source>
        <translation>无法访问主机。</translation>
    </message>
    <message>
        <source>The format or protocol is not supported.</source>
        <translation>不支持该格式或协议。</translation>
    </message>
    <message>
        <source>Open a panorama photo or video to start</source>
        <translation type="vanished">打开一张全景照片或视频以开始</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Open URL</source>
        <translation>打开网址</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Tool</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>Capture</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>File information</source>
        <translation>文件信息</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Decode</source>
        <translation>解码</translation>
    </message>
    <message>
        <source>Play Set</source>
        <translation>播放设置</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>FAQ</source>
        <translation>常见问题</translation>
    </message>
    <message>
        <source>About HalvionPlayer</source>
        <translation>关于 HalvionPlayer</translation>
    </message>
    <message>
        <source>File format not supported!</source>
        <translation>不支持的文件格式！</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Please drag file.</source>
        <translation>请拖入文件。</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Please enter the correct url.</source>
        <translation>请输入正确的网址。</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>取消静音</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>静音</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>Exporting now, closing HalvionPlayer will stop the export.</source>
        <translation>正在导出，关闭 HalvionPlayer 将停止导出。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Exit fullscreen</source>
        <translation>退出全屏</translation>
    </message>
    <message>
        <source>View</source>
        <translation>视图</translation>
    </message>
    <message>
        <source>Eye</source>
        <translation>眼睛</translation>
    </message>
    <message>
        <source>Left eye</source>
        <translation>左眼</translation>
    </message>
    <message>
        <source>Right eye</source>
        <translation>右眼</translation>
    </message>
    <message>
        <source>Red-cyan anaglyph</source>
        <translation>红青立体</translation>
    </message>
</context>
<context>
    <name>OpenUrlDialog</name>
    <message>
        <source>Open network video streaming from URL</source>
        <translation>从网址打开网络视频流</translation>
    </message>
    <message>
        <source>Network video streaming URL:</source>
        <translation>网络视频流网址：</translation>
    </message>
    <message>
        <source>Save stream media data to local disk</source>
        <translation>将流媒体数据保存到本地磁盘</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Please select a file to save the result</source>
        <translation>请选择保存结果的文件</translation>
    </message>
</context>
<context>
    <name>PlaySetDialog</name>
    <message>
        <source>Play Set</source>
        <translation>播放设置</translation>
    </message>
    <message>
        <source>Automatic rotation:</source>
        <translation>自动旋转：</translation>
    </message>
    <message>
        <source>Automatic switching mode:</source>
        <translation>自动切换模式：</translation>
    </message>
    <message>
        <source>On</source>
        <translation>开</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>关</translation>
    </message>
</context>
<context>
    <name>Play_List</name>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Add files to the play list</source>
        <translation>将文件添加到播放列表</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Delete the selected entries</source>
        <translation>删除所选条目</translation>
    </message>
    <message>
        <source>Failed to create play list file. Please check that you have the required access rights.</source>
        <translation>无法创建播放列表文件。请检查您是否具有所需的访问权限。</translation>
    </message>
    <message>
        <source>Failed to open play list file. Please check that you have the required access rights.</source>
        <translation>无法打开播放列表文件。请检查您是否具有所需的访问权限。</translation>
    </message>
    <message>
        <source>This file does not exist any more, it will be removed from the play list.</source>
        <translation>此文件已不存在，将从播放列表中移除。</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Twin-lens camera</source>
        <translation>双镜头相机</translation>
    </message>
    <message>
        <source>Single-lens camera</source>
        <translation>单镜头相机</translation>
    </message>
    <message>
        <source>Camera %1</source>
        <translation>相机 %1</translation>
    </message>
    <message>
        <source>serial number %1</source>
        <translation>序列号 %1</translation>
    </message>
    <message>
        <source>%1 (%2 bytes)</source>
        <translation>%1（%2 字节）</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>A software update is available. Proceed to download the update?</source>
        <translation>有可用的软件更新。是否下载更新？</translation>
    </message>
</context>
</TS>
