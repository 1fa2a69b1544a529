#!/usr/bin/env python3
"""Chinese texts of real length for bench/large-site.sh.

Reads document ids (one a line) and writes SQL that gives each of those
documents a Chinese text of 1,000 to 2,000 characters (about 3 to 6 KB of
UTF-8): sentences of words drawn from a vocabulary of about 200 words with a
skewed spread (a few words in most texts, most words in few), written
without spaces, with commas, full stops and paragraphs. The same ids give the
same texts. The SQL fills a temporary table and updates content, content_md
and file_hash from it in one statement, so it is fed to one client
session: python3 bench/chinese_texts.py < ids | mariadb ... database
"""
import random
import sys

# The commonest first.
WORDS = (
    "的 是 在 和 了 一个 使用 可以 需要 通过 进行 配置 服务 节点 集群 容器 调度 部署 网络 存储 "
    "安装 文档 用户 管理 系统 数据 接口 应用 版本 日志 监控 权限 镜像 命令 参数 资源 访问 策略 "
    "证书 备份 升级 回滚 负载 均衡 副本 分片 延迟 吞吐 内核 卷 快照 配额 组件 缓存 节流 山坡 "
    "页面 目录 文件 路径 请求 响应 连接 端口 地址 域名 代理 网关 防火墙 规则 事件 消息 队列 "
    "任务 进程 线程 内存 磁盘 处理器 性能 测试 发布 构建 编译 依赖 模块 插件 主题 模板 样式 "
    "脚本 函数 变量 对象 类型 字段 索引 查询 事务 锁 表 视图 触发 迁移 同步 异步 回调 超时 "
    "重试 错误 异常 警告 提示 说明 示例 步骤 方法 方案 原因 结果 问题 建议 注意 默认 设置 "
    "选项 开关 环境 变更 记录 历史 统计 报表 图表 指标 阈值 告警 通知 邮件 短信 账号 密码 "
    "登录 注册 会话 令牌 签名 加密 解密 哈希 校验 压缩 解压 上传 下载 导入 导出 格式 编码 "
    "字符 语言 翻译 地区 时区 时间 日期 计划 周期 窗口 流量 带宽 速率 并发 连接池 集合 列表 "
    "山谷 河流 森林 草原 城市 道路 桥梁 建筑 工程 设计 开发 运维 产品 团队 项目 社区 贡献"
).split()


def word(rng):
    # The cube of a uniform draw picks the place: a few words are common.
    u = rng.random()
    return WORDS[min(len(WORDS) - 1, int(u * u * u * len(WORDS)))]


def text(doc_id):
    rng = random.Random(doc_id * 7919)
    length = 1000 + rng.randrange(1000)
    out = []
    chars = 0
    while chars < length:
        sentence = []
        for i in range(6 + rng.randrange(14)):
            sentence.append(word(rng))
            if i and rng.randrange(7) == 0:
                sentence.append("，")
        s = "".join(sentence) + "。"
        if rng.randrange(5) == 0:
            s += "\n\n"
        out.append(s)
        chars += len(s)
    return "".join(out)


def main():
    ids = [int(line) for line in sys.stdin if line.strip()]
    print("CREATE TEMPORARY TABLE bench_zh (id BIGINT PRIMARY KEY, body MEDIUMTEXT NOT NULL) "
          "CHARACTER SET utf8mb4;")
    for start in range(0, len(ids), 200):
        rows = ",".join("(%d,'%s')" % (i, "# Page %d\n\n%s\n" % (i, text(i))) for i in ids[start:start + 200])
        print("INSERT INTO bench_zh (id, body) VALUES %s;" % rows)
    print("UPDATE tv_documents d JOIN bench_zh z ON z.id = d.id "
          "SET d.content = z.body, d.content_md = z.body, d.file_hash = MD5(z.body);")


if __name__ == "__main__":
    main()
