// Style order matters: the UI kit first, its dark variables, then the page's own rules (the
// screens' styles follow with their components).
import 'element-plus/dist/index.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/global.css'
import { boot } from './boot/boot'

boot()
