<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>About</name>
    <message>
        <source>About HalvionPlayer</source>
        <translation>關於 HalvionPlayer</translation>
    </message>
</context>
<context>
    <name>BottomBar</name>
    <message>
        <source>Capture</source>
        <translation>擷取畫面</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常規</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>匯出</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全螢幕</translation>
    </message>
    <message>
        <source>Curved</source>
        <translation>曲面</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>魚眼</translation>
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
        <translation>儲存失敗！</translation>
    </message>
    <message>
        <source>Save the view as a picture</source>
        <translation>將畫面儲存為圖片</translation>
    </message>
    <message>
        <source>View saved as %1</source>
        <translation>畫面已儲存為 %1</translation>
    </message>
</context>
<context>
    <name>DecodeDialog</name>
    <message>
        <source>Decode</source>
        <translation>解碼</translation>
    </message>
    <message>
        <source>Decoding Type:</source>
        <translation>解碼方式：</translation>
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
        <translation>GPU 解碼使用 VA-API，對無法解碼的影片會改用 CPU。此選擇將套用於下一個開啟的影片。</translation>
    </message>
</context>
<context>
    <name>ExportButtonAnimation</name>
    <message>
        <source>Export</source>
        <translation>匯出</translation>
    </message>
    <message>
        <source>is exporting</source>
        <translation>正在匯出</translation>
    </message>
</context>
<context>
    <name>ExportDialog</name>
    <message>
        <source>Default</source>
        <translation>預設</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>匯出</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>is exporting</source>
        <translation>正在匯出</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隱藏</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>解析度</translation>
    </message>
    <message>
        <source>Exp Path</source>
        <translation>匯出路徑</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>瀏覽</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>位元率</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>格式</translation>
    </message>
    <message>
        <source>The save path is empty, exporting aborted!</source>
        <translation>儲存路徑為空，匯出已中止！</translation>
    </message>
    <message>
        <source>%1 cannot be written: it is a folder or a special file.</source>
        <translation>無法寫入 %1：它是資料夾或特殊檔案。</translation>
    </message>
    <message>
        <source>The exported file cannot replace the file being exported. Please choose another name.</source>
        <translation>匯出的檔案不能取代正在匯出的檔案。請選擇其他名稱。</translation>
    </message>
    <message>
        <source>The folder %1 does not exist.</source>
        <translation>資料夾 %1 不存在。</translation>
    </message>
    <message>
        <source>%1 already exists. Do you want to replace it?</source>
        <translation>%1 已存在。是否取代？</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>取代</translation>
    </message>
    <message>
        <source>Please select the folder to save the result</source>
        <translation>請選擇儲存結果的資料夾</translation>
    </message>
    <message>
        <source>The folder and name of the exported file</source>
        <translation>匯出檔案所在的資料夾和檔名</translation>
    </message>
</context>
<context>
    <name>ExportFlow</name>
    <message>
        <source>Export is not available for media from single-lens cameras.</source>
        <translation>單鏡頭相機拍攝的媒體不支援匯出。</translation>
    </message>
    <message>
        <source>Export failed!</source>
        <translation>匯出失敗！</translation>
    </message>
    <message>
        <source>has been exported successfully! Please check</source>
        <translation>已匯出成功！請查看</translation>
    </message>
    <message>
        <source>Cannot write in the folder %1.</source>
        <translation>無法在資料夾 %1 中寫入。</translation>
    </message>
    <message>
        <source>The export wrote nothing.</source>
        <translation>匯出沒有寫入任何內容。</translation>
    </message>
    <message>
        <source>exiftool was not found, so the picture carries no panorama tags (install the package libimage-exiftool-perl).</source>
        <translation>找不到 exiftool，因此圖片不帶全景標籤（請安裝套件 libimage-exiftool-perl）。</translation>
    </message>
    <message>
        <source>Its panorama tags could not be written: %1</source>
        <translation>無法寫入其全景標籤：%1</translation>
    </message>
    <message>
        <source>It could not be marked as a 360° video.</source>
        <translation>無法將其標記為 360° 影片。</translation>
    </message>
</context>
<context>
    <name>Feedback</name>
    <message>
        <source>OK</source>
        <translation>確定</translation>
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
        <translation>確定</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>解析度：</translation>
    </message>
    <message>
        <source>Frame Rate:</source>
        <translation>影格率：</translation>
    </message>
    <message>
        <source>Video Bitrate:</source>
        <translation>影片位元率：</translation>
    </message>
    <message>
        <source>Audio Bitrate:</source>
        <translation>音訊位元率：</translation>
    </message>
    <message>
        <source>Voice Sample Rate:</source>
        <translation>音訊取樣率：</translation>
    </message>
    <message>
        <source>Camera:</source>
        <translation>相機：</translation>
    </message>
    <message>
        <source>Path:</source>
        <translation>路徑：</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>大小：</translation>
    </message>
    <message>
        <source>Duration:</source>
        <translation>時長：</translation>
    </message>
    <message>
        <source>Container:</source>
        <translation>封裝格式：</translation>
    </message>
    <message>
        <source>Video codec:</source>
        <translation>影片編碼：</translation>
    </message>
    <message>
        <source>Total Bitrate:</source>
        <translation>總位元率：</translation>
    </message>
    <message>
        <source>Sound format:</source>
        <translation>音訊格式：</translation>
    </message>
    <message>
        <source>Live</source>
        <translation>直播</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>複製</translation>
    </message>
    <message>
        <source>How many times a second the sound is sampled</source>
        <translation>聲音每秒的取樣次數</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>The help document %1 is missing.</source>
        <translation>說明文件 %1 不存在。</translation>
    </message>
    <message>
        <source>No program to show documents was found (xdg-open). The help document is %1</source>
        <translation>找不到顯示文件的程式（xdg-open）。說明文件位於 %1</translation>
    </message>
    <message>
        <source>The help document %1 could not be opened.</source>
        <translation>無法開啟說明文件 %1。</translation>
    </message>
</context>
<context>
    <name>LanguageDialog</name>
    <message>
        <source>Language Settings</source>
        <translation>語言設定</translation>
    </message>
    <message>
        <source>Set the language to:</source>
        <translation>將語言設定為：</translation>
    </message>
    <message>
        <source>Are you sure you want to switch languages? If confirm, please restart HalvionPlayer to make language setting effective. </source>
        <translation>確定要切換語言嗎？確認後，請重新啟動 HalvionPlayer 以使語言設定生效。</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>確認</translation>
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
        <translation>播放失敗！請檢查影片或圖片的格式。</translation>
    </message>
    <message>
        <source>Play failed! Cannot read media data from RTMP/FLV/HLS url.</source>
        <translation>播放失敗！無法從 RTMP/FLV/HLS 網址讀取媒體資料。</translation>
    </message>
    <message>
        <source>Play failed! Cannot read media data from RTSP url.</source>
        <translation>播放失敗！無法從 RTSP 網址讀取媒體資料。</translation>
    </message>
    <message>
        <source>The stream has ended.</source>
        <translation>直播串流已結束。</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>正在連線……</translation>
    </message>
    <message>
        <source>The server has no such stream or file (404 not found).</source>
        <translation>伺服器上沒有該串流或檔案（404 未找到）。</translation>
    </message>
    <message>
        <source>The file or stream was not found.</source>
        <translation>找不到該檔案或串流。</translation>
    </message>
    <message>
        <source>The server refused access (401/403).</source>
        <translation>伺服器拒絕存取（401/403）。</translation>
    </message>
    <message>
        <source>The server refused the connection.</source>
        <translation>伺服器拒絕了連線。</translation>
    </message>
    <message>
        <source>The server closed the connection.</source>
        <translation>伺服器關閉了連線。</translation>
    </message>
    <message>
        <source>The connection timed out.</source>
        <translation>連線逾時。</translation>
    </message>
    <message>
        <source>The host is unknown or cannot be reached.</source>
        <translation>主機未知或無法連線。</translation>
    </message>
    <message>
        <source>The host cannot be reached.</source>
        <translation>無法連線到主機。</translation>
    </message>
    <message>
        <source>The format or protocol is not supported.</source>
        <translation>不支援該格式或協定。</translation>
    </message>
    <message>
        <source>Open a panorama photo or video to start</source>
        <translation type="vanished">開啟一張全景照片或影片以開始</translation>
    </message>
    <message>
        <source>File</source>
        <translation>檔案</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>開啟檔案</translation>
    </message>
    <message>
        <source>Open URL</source>
        <translation>開啟網址</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>匯出</translation>
    </message>
    <message>
        <source>Tool</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>Capture</source>
        <translation>擷取畫面</translation>
    </message>
    <message>
        <source>File information</source>
        <translation>檔案資訊</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>語言</translation>
    </message>
    <message>
        <source>Decode</source>
        <translation>解碼</translation>
    </message>
    <message>
        <source>Play Set</source>
        <translation>播放設定</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>說明</translation>
    </message>
    <message>
        <source>FAQ</source>
        <translation>常見問題</translation>
    </message>
    <message>
        <source>About HalvionPlayer</source>
        <translation>關於 HalvionPlayer</translation>
    </message>
    <message>
        <source>File format not supported!</source>
        <translation>不支援的檔案格式！</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>瀏覽</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暫停</translation>
    </message>
    <message>
        <source>Please drag file.</source>
        <translation>請拖入檔案。</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>結束</translation>
    </message>
    <message>
        <source>Please enter the correct url.</source>
        <translation>請輸入正確的網址。</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>取消靜音</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>靜音</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>Exporting now, closing HalvionPlayer will stop the export.</source>
        <translation>正在匯出，關閉 HalvionPlayer 將停止匯出。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全螢幕</translation>
    </message>
    <message>
        <source>Exit fullscreen</source>
        <translation>結束全螢幕</translation>
    </message>
    <message>
        <source>View</source>
        <translation>檢視</translation>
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
        <translation>紅青立體</translation>
    </message>
</context>
<context>
    <name>OpenUrlDialog</name>
    <message>
        <source>Open network video streaming from URL</source>
        <translation>從網址開啟網路影片串流</translation>
    </message>
    <message>
        <source>Network video streaming URL:</source>
        <translation>網路影片串流網址：</translation>
    </message>
    <message>
        <source>Save stream media data to local disk</source>
        <translation>將串流媒體資料儲存到本機磁碟</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>瀏覽</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Please select a file to save the result</source>
        <translation>請選擇儲存結果的檔案</translation>
    </message>
</context>
<context>
    <name>PlaySetDialog</name>
    <message>
        <source>Play Set</source>
        <translation>播放設定</translation>
    </message>
    <message>
        <source>Automatic rotation:</source>
        <translation>自動旋轉：</translation>
    </message>
    <message>
        <source>Automatic switching mode:</source>
        <translation>自動切換模式：</translation>
    </message>
    <message>
        <source>On</source>
        <translation>開</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>關</translation>
    </message>
</context>
<context>
    <name>Play_List</name>
    <message>
        <source>Add</source>
        <translation>新增</translation>
    </message>
    <message>
        <source>Add files to the play list</source>
        <translation>將檔案新增到播放清單</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>刪除</translation>
    </message>
    <message>
        <source>Delete the selected entries</source>
        <translation>刪除所選項目</translation>
    </message>
    <message>
        <source>Failed to create play list file. Please check that you have the required access rights.</source>
        <translation>無法建立播放清單檔案。請檢查您是否具有所需的存取權限。</translation>
    </message>
    <message>
        <source>Failed to open play list file. Please check that you have the required access rights.</source>
        <translation>無法開啟播放清單檔案。請檢查您是否具有所需的存取權限。</translation>
    </message>
    <message>
        <source>This file does not exist any more, it will be removed from the play list.</source>
        <translation>此檔案已不存在，將從播放清單中移除。</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Twin-lens camera</source>
        <translation>雙鏡頭相機</translation>
    </message>
    <message>
        <source>Single-lens camera</source>
        <translation>單鏡頭相機</translation>
    </message>
    <message>
        <source>Camera %1</source>
        <translation>相機 %1</translation>
    </message>
    <message>
        <source>serial number %1</source>
        <translation>序號 %1</translation>
    </message>
    <message>
        <source>%1 (%2 bytes)</source>
        <translation>%1（%2 位元組）</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>OK</source>
        <translation>確定</translation>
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
        <translation>有可用的軟體更新。是否下載更新？</translation>
    </message>
</context>
</TS>
