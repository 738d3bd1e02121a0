#!/usr/bin/env bash
# Draws the shipped web assets (images, icons) into web/. Needs ImageMagick
# and a font with Chinese characters (Droid Sans Fallback, or set FONT).
# The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/../.."
FONT=${FONT:-/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf}
T=web/Template/Default
O=web/Public/Images/Other
D=web/Attachment/Demo
mkdir -p "$T" "$O" "$D"
BLUE='#336699'; LIGHT='#e8f0f8'; GREEN='#3c8d40'; GREY='#9aa5b1'

# label FILE WIDTH HEIGHT BG FG SIZE TEXT: a flat label with centred text.
label() {
  convert -size "$2x$3" "xc:$4" -font "$FONT" -pointsize "$6" -fill "$5" -gravity center \
    -annotate +0+0 "$7" "$1"
}
# button FILE TEXT BG: a rounded button, 60x20.
button() {
  convert -size 60x20 xc:none -fill "$3" -draw "roundrectangle 0,0 59,19 5,5" \
    -font "$FONT" -pointsize 12 -fill white -gravity center -annotate +0+0 "$2" "$1"
}
# arrow FILE DIRECTION COLOUR: a pager button, 16x16 (first/prev/next/last).
arrow() {
  local pts
  case "$2" in
    first) pts="polygon 11,3 5,8 11,13 line 3,3 3,13" ;;
    prev) pts="polygon 11,3 5,8 11,13" ;;
    next) pts="polygon 5,3 11,8 5,13" ;;
    last) pts="polygon 5,3 11,8 5,13 line 13,3 13,13" ;;
  esac
  convert -size 16x16 xc:white -stroke "$3" -fill "$3" -draw "$pts" "$1"
}
# badge FILE TEXT COLOUR: a small round badge, 18x18.
badge() {
  convert -size 18x18 xc:none -fill "$3" -draw "circle 8,8 8,1" -font "$FONT" -pointsize 11 \
    -fill white -gravity center -annotate +0+0 "$2" "$1"
}

# Banner and titles
convert -size 8x25 gradient:'#4a7fb5'-"$BLUE" "$T/top-bg.gif"
convert -size 8x30 gradient:"$LIGHT"-'#c9d9ea' "$T/top.png"
label "$T/Logo.gif" 220 30 none "$BLUE" 20 "在线投票系统"
label "$T/Login-Title.gif" 160 30 none "$BLUE" 18 "用户登录"
label "$T/Register-Title.gif" 160 30 none "$BLUE" 18 "用户注册"
label "$T/UserInfo-Title.gif" 160 30 none "$BLUE" 18 "用户资料"
label "$T/UserVoteInfo-Title.gif" 160 30 none "$BLUE" 18 "投票记录"
label "$T/About-Title.gif" 160 30 none "$BLUE" 18 "关于"

# Navigation and user line
label "$T/Home.gif" 60 25 none white 13 "首页"
label "$T/About.gif" 60 25 none white 13 "关于"
label "$T/About-Share.gif" 60 25 none white 13 "关于"
label "$T/Register.gif" 60 25 none white 13 "注册"
label "$T/Login.gif" 60 25 none white 13 "登录"
label "$T/UserInfo.gif" 60 25 none white 13 "我的资料"
label "$T/UserVoteInfo.gif" 60 25 none white 13 "投票记录"
label "$T/Logout.gif" 60 25 none white 13 "退出"
convert -size 12x12 xc:none -fill '#3fbf4a' -draw "circle 6,6 6,1" "$T/online.gif"
convert -size 12x12 xc:none -fill "$GREY" -draw "circle 6,6 6,1" "$T/offline.gif"

# Overlays: loading indicator and message box
convert -delay 10 -loop 0 \
  \( -size 32x32 xc:white -stroke "$BLUE" -strokewidth 4 -fill none -draw "arc 4,4 28,28 0,90" \) \
  \( -size 32x32 xc:white -stroke "$BLUE" -strokewidth 4 -fill none -draw "arc 4,4 28,28 90,180" \) \
  \( -size 32x32 xc:white -stroke "$BLUE" -strokewidth 4 -fill none -draw "arc 4,4 28,28 180,270" \) \
  \( -size 32x32 xc:white -stroke "$BLUE" -strokewidth 4 -fill none -draw "arc 4,4 28,28 270,360" \) \
  "$T/loading.gif"
badge "$T/message.gif" "i" "$BLUE"
convert -size 5x25 xc:'#fff8d8' "$T/t1.png"
convert -size 8x25 xc:'#fff8d8' "$T/t2.png"
convert -size 5x25 xc:'#fff8d8' "$T/t3.png"

# Login and registration
label "$T/user.gif" 107 97 "$LIGHT" "$BLUE" 40 "☺"
convert -size 5x292 xc:'#c9d9ea' "$T/line.gif"
label "$T/User1.gif" 60 20 none "$BLUE" 12 "用户名"
label "$T/Password.gif" 60 20 none "$BLUE" 12 "密码"
convert -size 69x17 xc:none -fill "$BLUE" -draw "roundrectangle 0,0 68,16 4,4" -font "$FONT" \
  -pointsize 11 -fill white -gravity center -annotate +0+0 "登录" "$T/in.gif"
convert -size 69x17 xc:none -fill '#4a7fb5' -draw "roundrectangle 0,0 68,16 4,4" -font "$FONT" \
  -pointsize 11 -fill white -gravity center -annotate +0+0 "登录" "$T/in-over.gif"
convert -size 10x10 xc:none -fill '#d04040' -draw "polygon 1,1 9,5 1,9" "$T/arrow.gif"
for i in 0 1 2; do
  colour=("#6fa8dc" "#e69138" "#93c47d")
  convert -size 32x32 xc:none -fill "${colour[$i]}" -draw "circle 16,16 16,2" -fill white \
    -draw "circle 11,13 11,11" -draw "circle 21,13 21,11" -stroke white -strokewidth 2 -fill none \
    -draw "arc 9,14 23,24 20,160" "$T/face-$i.gif"
done

# Ballot buttons
button "$T/post.gif" "投 票" "$BLUE"
button "$T/post-over.gif" "投 票" '#4a7fb5'
button "$T/clear.gif" "重 选" "$GREY"
button "$T/clear-over.gif" "重 选" '#b3bcc5'

# Pager
for d in first prev next last; do
  arrow "$T/$d.gif" "$d" "$BLUE"
  arrow "$T/$d-disabled.gif" "$d" '#cccccc'
done

# Badges, poll types, statistics
badge "$T/PollType.gif" "验" '#d04040'
badge "$T/CanRepost.gif" "重" "$GREEN"
badge "$T/PollType-0.gif" "匿" "$GREEN"
badge "$T/PollType-1.gif" "验" '#d04040'
badge "$T/PollTypeOff-0.gif" "匿" "$GREY"
badge "$T/PollTypeOff-1.gif" "验" "$GREY"
label "$T/Report.gif" 72 20 "$GREEN" white 12 "统计报表"
badge "$T/poll.gif" "票" "$BLUE"
convert -size 1x14 gradient:'#6fa8dc'-"$BLUE" "$T/bar.gif"
label "$T/print.gif" 36 18 "$LIGHT" "$BLUE" 11 "打印"
label "$T/refresh.gif" 36 18 "$LIGHT" "$BLUE" 11 "刷新"
convert -size 16x16 xc:none -fill "$BLUE" -draw "polygon 8,2 14,10 2,10" -draw "rectangle 6,10 10,14" "$T/ToTop.gif"
label "$T/IntroImage.jpg" 120 120 "$LIGHT" "$GREY" 16 "暂无图片"

# Icons and the list separator
convert -size 32x32 xc:none -fill "$BLUE" -draw "roundrectangle 0,0 31,31 6,6" -font "$FONT" \
  -pointsize 20 -fill white -gravity center -annotate +0+0 "票" "$O/logo.ico"
convert -size 32x32 xc:none -fill "$GREEN" -draw "circle 16,16 16,1" -font "$FONT" \
  -pointsize 20 -fill white -gravity center -annotate +0+0 "人" "$O/user.ico"
convert -size 4x1 xc:'#c9d9ea' "$O/lineBg.gif"

# The demo poll's pictures
label "$D/poll.png" 120 120 '#fce5cd' '#b45f06' 22 "年度评选"
names=("张伟" "王芳" "李娜" "刘洋")
colours=("#cfe2f3" "#d9ead3" "#fff2cc" "#ead1dc")
for i in 0 1 2 3; do
  label "$D/$((i + 1)).png" 120 120 "${colours[$i]}" "$BLUE" 30 "${names[$i]}"
done
echo "assets written to web/"
