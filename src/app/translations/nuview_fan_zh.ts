<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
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
        <source>Open a panorama photo or video to start</source>
        <translation>開啟一張全景照片或影片以開始</translation>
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
</context>
</TS>
