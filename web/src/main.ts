// Style order matters: the UI kit first, its dark variables, the code-highlighting theme that
// every rendered Markdown shares, then the page's own rules (the screens' styles follow with
// their components).
import 'element-plus/dist/index.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import 'highlight.js/styles/atom-one-dark.css'
import './styles/global.css'
import './styles/focus.css'
import { boot } from './boot/boot'

boot()
